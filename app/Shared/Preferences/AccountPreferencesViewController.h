#pragma once

#include "Core/Subscription.h"
#include "Shared/Preferences/PreferencePaneViewController.h"
#include "Shared/Preferences/TableDataSource.h"

#include <QList>

#include <memory>

class Account;
class QPushButton;

// The "Accounts" pane: one row per signed-in account of the application's list, in
// its order, kept current through the list's publisher; adds an account through the
// sign-in window shown as a sheet on the pane's window (and opens the new account's
// first window), and removes one from its row after a confirmation. Failures are
// logged only. Main thread only.
class AccountPreferencesViewController : public PreferencePaneViewController {
    Q_OBJECT
public:
    explicit AccountPreferencesViewController(QWidget* parent = nullptr);
    ~AccountPreferencesViewController() override;

    QIcon toolbarImage() const override;

    // The pane's copy of the application's account list.
    const QList<std::shared_ptr<Account>>& accounts() const { return m_accounts; }
    QTableWidget* tableView() const { return m_tableView; }
    QPushButton* addButton() const { return m_addButton; }

    // Runs the sign-in as a sheet on the pane's window; nothing while the pane has
    // no window.
    void addAccount();

private:
    void refreshTable();

    QList<std::shared_ptr<Account>> m_accounts;
    QTableWidget* m_tableView;
    QPushButton* m_addButton;
    std::unique_ptr<TableDataSource<std::shared_ptr<Account>>> m_dataSource;
    Core::Subscription m_accountsSubscription;
};
