#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class Account;

// The view controller that fills an account window. The window makes it with the
// registered root type (AccountWindowController::setRootViewControllerType), from the
// account and nothing else.
class AccountRootViewController : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // What registering a type amounts to: a maker of a new root for an account.
    using Factory = std::function<AccountRootViewController*(const std::shared_ptr<Account>& account)>;
};
