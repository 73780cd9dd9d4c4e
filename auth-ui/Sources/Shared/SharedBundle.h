#pragma once

#include <QDir>
#include <QStringList>

namespace AuthUI {

// The folder of the sign-in's shared resources (the region list), found once and
// kept: "AuthUI_Shared.bundle" in the application's "Resources" folder, else the
// copy built into the library, else beside the executable. The process stops when
// none exists: that is a packaging fault.
const QDir& sharedBundle();

// The first of the candidate folders that holds a folder named `bundleName`; none
// when no candidate does.
std::optional<QDir> findBundle(const QString& bundleName, const QStringList& candidateFolders);

// The module's bundle, "<moduleName>.bundle", in the first candidate folder that holds
// it. The process stops when none does ("unable to find bundle named <moduleName>").
QDir requireBundle(const QString& moduleName, const QStringList& candidateFolders);

} // namespace AuthUI
