/*
 * Builds account file locations from the optional Documents and Caches folders and the bundle
 * identifier. Every function gives nothing instead of a path when a part is missing or a name made
 * from outside input is not one plain path component. Both account folders and legacy store files
 * start from storageRoot, so the bundle identifier passes the same check for both stores.
 */
#include "Session/User/UserSessionPaths.h"

#include "Core/Constants.h"

#include <QDir>
#include <QStandardPaths>

namespace {

std::optional<QString> firstLocation(QStandardPaths::StandardLocation location)
{
    const QStringList locations = QStandardPaths::standardLocations(location);
    // An empty first entry counts as no entry, so no path is ever formed relative to the current
    // directory.
    if (locations.isEmpty() || locations.first().isEmpty())
        return std::nullopt;
    return locations.first();
}

std::optional<QString> storageRoot(const std::optional<QString>& base,
                                   const std::optional<QString>& bundleIdentifier)
{
    // The bundle identifier becomes a folder name too, so it must pass the same character check as
    // the cloud's identifiers.
    if (!base || base->isEmpty() || !bundleIdentifier
        || !UserSessionPaths::isPlainPathComponent(*bundleIdentifier))
        return std::nullopt;
    // For example, base "/home/u/Documents" and bundle identifier "app.id" give
    // "/home/u/Documents/app.id/AccountStorage".
    return QDir(*base).filePath(*bundleIdentifier + QStringLiteral("/AccountStorage"));
}

} // namespace

UserSessionPaths UserSessionPaths::standard()
{
    return UserSessionPaths{firstLocation(QStandardPaths::DocumentsLocation),
                            firstLocation(QStandardPaths::GenericCacheLocation),
                            QString::fromLatin1(Constants::bundleIdentifier)};
}

std::optional<QString> UserSessionPaths::accountStorageRoot() const
{
    return storageRoot(documentsDirectory, bundleIdentifier);
}

std::optional<QString> UserSessionPaths::accountDirectory(const QString& identifier) const
{
    const auto root = accountStorageRoot();
    if (!root || !isPlainPathComponent(identifier))
        return std::nullopt;
    return QDir(*root).filePath(identifier);
}

std::optional<QString> UserSessionPaths::legacyStorageFile(const QString& olvaneID,
                                                           UserSessionEnvironment environment) const
{
    const auto root = storageRoot(cachesDirectory, bundleIdentifier);
    // The name is checked whole, after joining: a cloud identifier such as "../x" contains "/", so
    // the joined name is refused and no path is formed.
    const QString name = olvaneID + u'_' + rawValue(environment);
    if (!root || !isPlainPathComponent(name))
        return std::nullopt;
    return QDir(*root).filePath(name);
}

bool UserSessionPaths::isPlainPathComponent(const QString& name)
{
    // "." and ".." pass the character test below, but they would name the folder itself or its
    // parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar character : name) {
        const char16_t unit = character.unicode();
        // ASCII letters and digits only, so "/", "\", spaces and non-Latin letters are all
        // refused.
        const bool allowed = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z')
            || (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'_' || unit == u'-';
        if (!allowed)
            return false;
    }
    return true;
}
