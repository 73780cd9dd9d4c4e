#pragma once

#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionIdentifier.h"
#include "Session/User/UserSessionPaths.h"

#include <QString>

// The file-system side of an account: making its folder, removing it at sign-out,
// and turning the older one-account-per-environment store into an account.
namespace AccountDirectory {

// Creates the folder (and missing parents) when nothing exists at its path; an
// existing item, folder or not, is left alone. Core::FileError when creation fails.
void make(const QString& directory);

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
