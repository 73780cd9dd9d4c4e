#include "Session/User/AccountDirectory.h"

#include "Core/FileError.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/KeychainTokenStorage.h"
#include "Session/User/UserSessionError.h"
#include "logging/LoggingManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace AccountDirectory {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.UserSession"));
    return instance;
}

bool itemExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

void make(const QString& directory)
{
    if (itemExists(directory))
        return;
    if (!QDir().mkpath(directory))
        throw Core::FileError(Core::FileError::Case::createDirectoryFailed, directory);
}

void remove(const QString& path)
{
    const QFileInfo info(path);
    bool removed = false;
    if (info.isSymLink() || info.isFile())
        removed = QFile::remove(path);
    else if (info.isDir())
        removed = QDir(path).removeRecursively();
    if (removed)
        return;
    throw Core::FileError(itemExists(path) ? Core::FileError::Case::removeFailed : Core::FileError::Case::noSuchFile,
                          path);
}

void clear(const QString& identifier, const UserSessionPaths& paths)
{
    const auto directory = paths.accountDirectory(identifier);
    if (!directory)
        return;
    try {
        remove(*directory);
    } catch (const Core::FileError& error) {
        NLOG_AT(logger(), Logging::Level::error, "clearAccountStorage(identifier:)", error.description());
    }
}

UserSessionIdentifier importLegacyAccount(const QString& olvaneID, UserSessionEnvironment environment,
                                          const UserSessionPaths& paths)
{
    KeychainTokenStorage legacyStorage(olvaneID);
    const auto tokens = legacyStorage.tokens();
    if (!tokens)
        throw UserSessionError(UserSessionError::Case::missingTokens);

    const UserSessionIdentifier identifier = UserSessionIdentifier::makeRandom();
    const auto directory = paths.accountDirectory(identifier.rawValue());
    if (!directory)
        throw UserSessionError(UserSessionError::Case::internalInconsistency);
    make(*directory);
    AccountInfo{AccountInfo::FormatVersion::v1, identifier, OlvaneCloud::Types::OlvaneID{olvaneID},
                environment}
        .write(*directory);

    if (const auto legacyFile = paths.legacyStorageFile(olvaneID, environment);
        legacyFile && itemExists(*legacyFile)) {
        const QString places = QDir(*directory).filePath(QStringLiteral("places.json"));
        if (!QFile::rename(*legacyFile, places))
            throw Core::FileError(Core::FileError::Case::moveFailed, *legacyFile);
    }

    KeychainTokenStorage(identifier.rawValue()).setTokens(tokens);

    // The legacy item holds the account's only refresh token: let it go only once
    // the new item is known to hold the same set.
    std::optional<OlvaneCloud::Types::Tokens> stored;
    const auto status = KeychainTokenStorage::readStoredTokens(identifier.rawValue(), stored);
    if (status != Security::Keychain::success)
        throw KeychainError(status);
    if (stored != tokens)
        throw KeychainError(Security::Keychain::internalFailure);

    legacyStorage.setTokens(std::nullopt);
    return identifier;
}

} // namespace AccountDirectory
