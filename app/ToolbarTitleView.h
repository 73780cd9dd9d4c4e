#pragma once

#include "Core/Subscription.h"

#include <QWidget>

#include <memory>

class Account;
class QLabel;

// The account's title in a window's toolbar when the root view controller supplies
// no items of its own: the formatted phone number over the environment's name.
// Holds its account.
class ToolbarTitleView : public QWidget {
    Q_OBJECT
public:
    explicit ToolbarTitleView(QWidget* parent = nullptr);

    QLabel* accountTitle() const { return m_accountTitle; }
    QLabel* accountSubtitle() const { return m_accountSubtitle; }

    const std::shared_ptr<Account>& account() const { return m_account; }
    // Shows the account (nothing for none) and follows its user information.
    void setAccount(std::shared_ptr<Account> account);

private:
    QLabel* m_accountTitle;
    QLabel* m_accountSubtitle;
    Core::Subscription m_phoneNumberSubscription;
    std::shared_ptr<Account> m_account;
};
