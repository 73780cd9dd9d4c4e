#pragma once

#include "Core/Published.h"
#include "Shared/Accounts/Account.h"
#include "Shared/Accounts/AccountEndpoints.h"

#include <QList>
#include <QStringList>

#include <memory>

// The application's list of signed-in accounts, published and stored: every change
// saves the list of account identifiers in the settings. Made from the stored list,
// it restores each account; an account whose data is gone for good (no folder, a
// damaged or foreign "account.json", no device key) is dropped from the stored list,
// while one that failed for a passing reason (a locked or unreachable keychain, a
// file that could not be read) keeps its identifier for the next launch. Main thread only.
class AccountManager {
public:
    using Accounts = QList<std::shared_ptr<Account>>;

    // The process-wide list, made on first use with sharedEndpoints().
    static AccountManager& shared();
    // Whether shared() has made its list (without making it).
    static bool isSharedMade();
    // The endpoints of the shared list's accounts; set before its first use.
    static void setSharedEndpoints(AccountEndpoints endpoints);
    static const AccountEndpoints& sharedEndpoints();
    // Ends the shared list (the next shared() makes a new one from the stored
    // identifiers): a relaunch within one process.
    static void discardShared();

    // Restores the stored accounts and saves the list at once.
    explicit AccountManager(AccountEndpoints endpoints);
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    const AccountEndpoints& endpoints() const { return m_endpoints; }

    Accounts accounts() const { return m_accounts.value(); }
    // The list at once, then after every change.
    Core::Publisher<Accounts> accountsPublisher() const { return m_accounts.publisher(); }
    void setAccounts(Accounts accounts);
    void append(std::shared_ptr<Account> account);
    void removeAt(qsizetype index);

    // The first account with that identifier, or none.
    std::shared_ptr<Account> account(const Account::Identifier& identifier) const;
    // The identifiers kept for accounts that failed to restore for a passing reason.
    const QStringList& retainedIdentifiers() const { return m_retainedIdentifiers; }

    // Writes the identifiers of the accounts and the retained ones: those stored at
    // launch in their stored order, then the accounts added since.
    void saveAccountIdentifiers() const;

    // Whether a failure to restore an account may pass on a later launch.
    static bool mayPass(const std::exception& error, const AccountEndpoints& endpoints);

private:
    AccountEndpoints m_endpoints;
    Core::Published<Accounts> m_accounts;
    QStringList m_retainedIdentifiers;
    QStringList m_storedAtLaunch;
};
