/*
 * Keeps the published list of accounts and writes their identifiers to the settings after each
 * change. shared() lazily makes one process-wide manager from endpoints held in a function-local
 * static. The constructor restores every stored identifier and keeps the ones whose failure
 * mayPass() judges passing. Every change to the list goes through setAccounts(), which publishes
 * the list and then calls saveAccountIdentifiers().
 */
#include "Shared/Accounts/AccountManager.h"

#include "Core/Constants.h"
#include "Core/FileError.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "Session/User/UserSession.h"
#include "Session/User/UserSessionError.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "logging/LoggingManager.h"

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QLatin1String(Constants::applicationPrefix) + QStringLiteral(".Account"));
    return instance;
}

AccountEndpoints& sharedEndpointsStorage()
{
    static AccountEndpoints endpoints;
    return endpoints;
}

// discardShared() resets this pointer, so the next shared() builds a fresh manager.
std::unique_ptr<AccountManager>& sharedInstance()
{
    static std::unique_ptr<AccountManager> instance;
    return instance;
}

} // namespace

AccountManager& AccountManager::shared()
{
    auto& instance = sharedInstance();
    // The manager takes a copy of the stored endpoints, so a later setSharedEndpoints() does not
    // reach a manager that already exists.
    if (!instance)
        instance = std::make_unique<AccountManager>(sharedEndpointsStorage());
    return *instance;
}

bool AccountManager::isSharedMade()
{
    return sharedInstance() != nullptr;
}

void AccountManager::setSharedEndpoints(AccountEndpoints endpoints)
{
    sharedEndpointsStorage() = std::move(endpoints);
}

const AccountEndpoints& AccountManager::sharedEndpoints()
{
    return sharedEndpointsStorage();
}

void AccountManager::discardShared()
{
    // Taken out first: what the list's accounts do as they go may ask for shared().
    std::unique_ptr<AccountManager> ending = std::move(sharedInstance());
    ending.reset();
}

bool AccountManager::mayPass(const std::exception& error, const AccountEndpoints& endpoints)
{
    // Every keychain failure passes except a missing item.
    if (const auto* keychain = dynamic_cast<const KeychainError*>(&error))
        return keychain->rawValue() != Security::Keychain::itemNotFound;
    // Of the file failures, only a failed read passes; every other case drops the identifier.
    if (const auto* file = dynamic_cast<const Core::FileError*>(&error))
        return file->errorCase() == Core::FileError::Case::readFailed;
    if (const auto* session = dynamic_cast<const UserSessionError*>(&error)) {
        // Without a Documents folder no account can be found; that says nothing of
        // the account itself.
        return session->errorCase() == UserSessionError::Case::internalInconsistency
            && !endpoints.paths.accountStorageRoot();
    }
    // Any other error, including one of an unknown type, drops the identifier.
    return false;
}

AccountManager::AccountManager(AccountEndpoints endpoints) : m_endpoints(std::move(endpoints))
{
    // Example: with stored [A, B, C], B failing on a file read and C on a missing keychain item,
    // the result is accounts [A] and retained [B], and the save below writes [A, B], so C is
    // dropped.
    Accounts restored;
    m_storedAtLaunch = AccountIdentifierList::load();
    for (const QString& identifier : std::as_const(m_storedAtLaunch)) {
        try {
            restored.append(Account::restore(Account::Identifier(identifier), std::nullopt, m_endpoints));
        } catch (const std::exception& error) {
            NLOG_ERROR(logger(), QStringLiteral("Error restoring account: ") + Core::describe(error));
            if (mayPass(error, m_endpoints))
                m_retainedIdentifiers.append(identifier);
        }
    }
    m_accounts.set(std::move(restored));
    // Saving at once removes the identifiers that failed for good, before any other change to the
    // list.
    saveAccountIdentifiers();
}

void AccountManager::setAccounts(Accounts accounts)
{
    m_accounts.set(std::move(accounts));
    saveAccountIdentifiers();
}

void AccountManager::append(std::shared_ptr<Account> account)
{
    Accounts accounts = m_accounts.value();
    // A retained identifier that comes back as a live account is listed once.
    m_retainedIdentifiers.removeAll(account->identifier().rawValue());
    accounts.append(std::move(account));
    setAccounts(std::move(accounts));
}

void AccountManager::removeAt(qsizetype index)
{
    Accounts accounts = m_accounts.value();
    // An index out of range leaves the list as it is and saves nothing.
    if (index < 0 || index >= accounts.size())
        return;
    accounts.removeAt(index);
    setAccounts(std::move(accounts));
}

std::shared_ptr<Account> AccountManager::account(const Account::Identifier& identifier) const
{
    for (const auto& account : m_accounts.value()) {
        if (account->identifier().rawValue() == identifier.rawValue())
            return account;
    }
    return nullptr;
}

void AccountManager::saveAccountIdentifiers() const
{
    // Example: stored at launch [A, B, C], with B retained and live [D, A], gives [A, B, D].
    // Launch order comes first and skips C, then the new D is added.
    QStringList live;
    for (const auto& account : m_accounts.value())
        live.append(account->identifier().rawValue());
    QStringList identifiers;
    for (const QString& stored : m_storedAtLaunch) {
        if ((live.contains(stored) || m_retainedIdentifiers.contains(stored)) && !identifiers.contains(stored))
            identifiers.append(stored);
    }
    for (const QString& identifier : std::as_const(live)) {
        if (!identifiers.contains(identifier))
            identifiers.append(identifier);
    }
    AccountIdentifierList::save(identifiers);
}
