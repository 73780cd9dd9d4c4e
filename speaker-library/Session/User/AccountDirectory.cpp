/*
 * Prepares, tidies, deletes and imports per-account folders. make creates the folder when nothing
 * is at the path, then open narrows it to owner-only modes (0700 for the folder, 0600 for the
 * files in ownedFileNames) and deletes left-over temporary files of those names. Both refuse a
 * symbolic link in the folder's place by logging and throwing a FileError. remove deletes an item
 * and throws when it cannot; clear does the same for an account's folder but only logs.
 * importLegacyAccount moves an account kept under its OlvaneID to a new random identifier: folder,
 * account info and places file first, then the keychain tokens, and deletes the legacy tokens only
 * after reading back the copy.
 */
#include "Session/User/AccountDirectory.h"

#include "Core/FileError.h"
#include "Core/Files.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/KeychainTokenStorage.h"
#include "Session/User/Preferences.h"
#include "Session/User/UserSessionError.h"
#include "logging/LoggingManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace AccountDirectory {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.UserSession"));
    return instance;
}

// QFileInfo::exists follows links, so a dangling link reports false; isSymLink makes it count as
// present.
bool itemExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Narrows the mode of a folder or regular file of ours; links and what others own
// are left alone.
void restrictTo(const QString& path, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    // lstat does not follow links, so a link is seen as a link and left alone. The 07777 mask
    // compares permission and special bits: a file at 0644 becomes 0600, and one already at 0600
    // is not touched.
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || status.st_uid != ::geteuid()
        || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)) || (status.st_mode & 07777) == mode)
        return;
    ::chmod(native.constData(), mode);
}

// Logs under the caller's function name, then throws the same error.
[[noreturn]] void refuseLink(const QString& directory, const char* function)
{
    const Core::FileError error(Core::FileError::Case::createDirectoryFailed, directory,
                                QStringLiteral("a symbolic link is there"));
    NLOG_AT(logger(), Logging::Level::error, function, error.description());
    throw error;
}

} // namespace

const QStringList& ownedFileNames()
{
    static const QStringList names{QLatin1String(AccountInfo::fileName), QLatin1String(Preferences::fileName),
                                   QStringLiteral("places.json"), QStringLiteral("userInfo.json")};
    return names;
}

void make(const QString& directory)
{
    // Checked before itemExists, which would count a link as present and skip creating the folder.
    // An item at the path that is neither a link nor a folder is left as it is, and no error is
    // raised.
    if (QFileInfo(directory).isSymLink())
        refuseLink(directory, "make(_:)");
    if (!itemExists(directory))
        Core::Files::makeFolder(directory);
    open(directory);
}

void open(const QString& directory)
{
    const QFileInfo info(directory);
    if (info.isSymLink())
        refuseLink(directory, "open(_:)");
    // A missing path or a plain file ends here with nothing changed.
    if (!info.isDir())
        return;
    restrictTo(directory, 0700);
    const QDir folder(directory);
    // Hidden and System make dot-files and special entries listed too; . and .. are excluded.
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        if (ownedFileNames().contains(name)) {
            restrictTo(folder.filePath(name), 0600);
            continue;
        }
        // What a write cut short by a crash leaves: never read, so nothing is lost.
        const bool temporary = std::any_of(ownedFileNames().cbegin(), ownedFileNames().cend(),
                                           [&](const QString& owned) { return Core::Files::isTemporaryOf(name, owned); });
        // Only regular files are removed; a link named like a temporary file stays. A failed
        // removal is not logged.
        if (temporary && QFileInfo(folder.filePath(name)).isFile() && !QFileInfo(folder.filePath(name)).isSymLink()) {
            if (QFile::remove(folder.filePath(name)))
                NLOG_AT(logger(), Logging::Level::info, "open(_:)",
                        QStringLiteral("Removed the left-over temporary file \"%1\"").arg(folder.filePath(name)));
        }
    }
}

void remove(const QString& path)
{
    const QFileInfo info(path);
    bool removed = false;
    // Tested for a link first, so a link to a folder is removed itself and its target is not
    // recursed into.
    if (info.isSymLink() || info.isFile())
        removed = QFile::remove(path);
    else if (info.isDir())
        removed = QDir(path).removeRecursively();
    if (removed)
        return;
    // Still there means removing failed; nothing there means noSuchFile.
    throw Core::FileError(itemExists(path) ? Core::FileError::Case::removeFailed : Core::FileError::Case::noSuchFile,
                          path);
}

void clear(const QString& identifier, const UserSessionPaths& paths)
{
    const auto directory = paths.accountDirectory(identifier);
    // No folder path for the identifier: nothing to clear.
    if (!directory)
        return;
    // Errors are only logged, so clearing an account without a folder logs noSuchFile and returns
    // normally.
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
    // Thrown before anything is written, so a missing token set leaves no new folder behind.
    if (!tokens)
        throw UserSessionError(UserSessionError::Case::missingTokens);

    const UserSessionIdentifier identifier = UserSessionIdentifier::makeRandom();
    const auto directory = paths.accountDirectory(identifier.rawValue());
    // Thrown when no folder path can be formed for the new identifier.
    if (!directory)
        throw UserSessionError(UserSessionError::Case::internalInconsistency);
    make(*directory);
    AccountInfo{AccountInfo::FormatVersion::v1, identifier, OlvaneCloud::Types::OlvaneID{olvaneID},
                environment}
        .write(*directory);

    // The legacy places file is optional; the import goes on without it.
    if (const auto legacyFile = paths.legacyStorageFile(olvaneID, environment);
        legacyFile && itemExists(*legacyFile)) {
        const QString places = QDir(*directory).filePath(QStringLiteral("places.json"));
        // A failed move throws after the folder and account info were already written.
        if (!QFile::rename(*legacyFile, places))
            throw Core::FileError(Core::FileError::Case::moveFailed, *legacyFile);
        // rename keeps the old mode, so the moved file is narrowed like the owned files in open.
        restrictTo(places, 0600);
    }

    KeychainTokenStorage(identifier.rawValue()).setTokens(tokens);

    // The legacy item holds the account's only refresh token: let it go only once
    // the new item is known to hold the same set.
    std::optional<OlvaneCloud::Types::Tokens> stored;
    // Read back straight from the keychain, so the comparison below checks what was stored rather
    // than what was passed in.
    const auto status = KeychainTokenStorage::readStoredTokens(identifier.rawValue(), stored);
    if (status != Security::Keychain::success)
        throw KeychainError(status);
    if (stored != tokens)
        throw KeychainError(Security::Keychain::internalFailure);

    // Reached only after the read-back matched, so the legacy tokens are deleted only once a copy
    // exists.
    legacyStorage.setTokens(std::nullopt);
    return identifier;
}

} // namespace AccountDirectory
