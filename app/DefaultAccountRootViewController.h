#pragma once

#include "AccountRootViewController.h"

// The root of an account window until the application registers its own: an empty view.
class DefaultAccountRootViewController : public AccountRootViewController {
    Q_OBJECT
public:
    explicit DefaultAccountRootViewController(const std::shared_ptr<Account>& account);
};
