/*
 * Builds the default account root view, which ignores the account it is given.
 */
#include "DefaultAccountRootViewController.h"

DefaultAccountRootViewController::DefaultAccountRootViewController(const std::shared_ptr<Account>&) {}
