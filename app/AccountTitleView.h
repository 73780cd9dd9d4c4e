#pragma once

#include "Core/Subscription.h"

#include <QWidget>

#include <memory>

class Account;
class QMenu;
class QToolButton;

// The account menu in an account window's toolbar: a button showing the account
// image, whose menu names the account and offers "Sign Out". Holds its account and
// follows its user information.
class AccountTitleView : public QWidget {
    Q_OBJECT
public:
    explicit AccountTitleView(std::shared_ptr<Account> account, QWidget* parent = nullptr);

    const std::shared_ptr<Account>& account() const { return m_account; }
    QToolButton* accountPopupButton() const { return m_accountPopupButton; }
    QMenu* accountActionsMenu() const { return m_accountActionsMenu; }

    // The menu's "Sign Out": closes the account's windows, without asking, and signs
    // the account out.
    void signOut();

private:
    void rebuildMenu(const QString& displayName);

    std::shared_ptr<Account> m_account;
    QToolButton* m_accountPopupButton;
    QMenu* m_accountActionsMenu;
    Core::Subscription m_accountSubscription;
};
