#pragma once

#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionIdentifier.h"
#include "Session/User/UserSessionPaths.h"

#include <QString>
#include <QStringList>

// The file-system side of an account: making its folder, removing it at sign-out,
// and turning the older one-account-per-environment store into an account.
namespace AccountDirectory {

// The names of the files an account folder holds: the account file, the preferences,
// the place tree and the profile.
const QStringList& ownedFileNames();

// Creates the folder (and missing parents, readable by the owner only) when nothing
// exists at its path, then opens it. An existing item that is not a folder is left
// alone. Core::FileError when creation fails or a symbolic link stands at the path:
// the account is never made through one (logged).
void make(const QString& directory);

// Readies an existing account folder for use: the folder is made readable by its owner
// only, and so is each file of ownedFileNames() in it; temporaries of those files that
// an interrupted write left behind are removed, nothing else is. A symbolic link at the
// path is refused (logged, Core::FileError createDirectoryFailed); a missing folder or
// another kind of item is left to the reads and writes that follow.
void open(const QString& directory);

// Removes the item at the path with everything in it; a symbolic link is removed
// itself, never what it points to. Core::FileError: noSuchFile when nothing is
// there, removeFailed when it stays.
void remove(const QString& path);

// Removes the account folder of the identifier with everything in it. Never fails
// to its caller: a failure is logged. Only a direct child of the AccountStorage
// folder is ever removed, and a symbolic link there is removed itself, never what
// it points to.
void clear(const QString& identifier, const UserSessionPaths& paths);

// Moves the legacy store of the user and environment into a new account of the
// older kind and returns its identifier: the token set to the new account's
// keychain item, the legacy file to its "places.json". The legacy token set is
// cleared only once the new item reads back equal. Fails with
// UserSessionError::missingTokens when there is no legacy token set, with
// internalInconsistency when no account folder can be formed, with KeychainError
// when the new item does not read back, or with the file error of a step.
UserSessionIdentifier importLegacyAccount(const QString& olvaneID, UserSessionEnvironment environment,
                                          const UserSessionPaths& paths);

} // namespace AccountDirectory
