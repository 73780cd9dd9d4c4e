#pragma once

#include "Session/User/UserSessionEnvironment.h"

#include <QString>

#include <optional>

// Where accounts keep their files: the user's Documents and Caches folders and the
// application's bundle identifier. The application passes standard(); tests pass
// temporary folders, or leave a part out to see what happens without it.
//
// An account folder is <Documents>/<bundle identifier>/AccountStorage/<identifier>.
// Identifiers and cloud identifiers come from the cloud, so a name made from one is
// accepted only when it is one plain path component: a folder formed here is always
// a direct child of the AccountStorage folder.
struct UserSessionPaths {
    std::optional<QString> documentsDirectory;
    std::optional<QString> cachesDirectory;
    std::optional<QString> bundleIdentifier;

    // The user's first Documents and generic Caches folders and the application's
    // bundle identifier; a folder the platform does not know is left out.
    static UserSessionPaths standard();

    // <Documents>/<bundle identifier>/AccountStorage; none without either part.
    std::optional<QString> accountStorageRoot() const;
    // The account folder of the identifier; none without a root, or when the
    // identifier is not a plain path component. Creates nothing.
    std::optional<QString> accountDirectory(const QString& identifier) const;
    // The older one-file-per-user store: <Caches>/<bundle identifier>/AccountStorage/
    // <cloud identifier>_<environment>; none when it cannot be formed safely.
    std::optional<QString> legacyStorageFile(const QString& olvaneID,
                                             UserSessionEnvironment environment) const;

    // Letters, digits, ".", "_" and "-" only, neither empty nor "." nor "..".
    static bool isPlainPathComponent(const QString& name);
};
