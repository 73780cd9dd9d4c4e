#pragma once

#include "Core/Subscription.h"

#include <QWidget>

#include <memory>

class Account;
class QLabel;
class QPushButton;

// A row of the Accounts pane: the account's phone number, kept current from its
// user information, its environment and a button that removes the account after
// the user confirms. Holds its account. Main thread only.
class AccountTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit AccountTableCellView(QWidget* parent = nullptr);
    ~AccountTableCellView() override;

    const std::shared_ptr<Account>& account() const { return m_account; }
    // Shows the account (none: an empty row).
    void setAccount(std::shared_ptr<Account> account);

    QLabel* textField() const { return m_textField; }
    QLabel* environmentLabel() const { return m_environmentLabel; }
    QPushButton* removeButton() const { return m_removeButton; }

    // Asks, in an alert on the row's window, whether to remove the account; "Remove"
    // closes the account's windows and signs it out. Nothing without a window or an
    // account.
    void signOut();

private:
    void configure();

    std::shared_ptr<Account> m_account;
    QLabel* m_textField;
    QLabel* m_environmentLabel;
    QPushButton* m_removeButton;
    Core::Subscription m_phoneNumberSubscription;
};
