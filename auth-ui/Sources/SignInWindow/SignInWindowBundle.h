#pragma once

#include <QDir>

namespace AuthUI {

// The folder of the sign-in window's own resources, found once and kept:
// "AuthUI_macOS.bundle" in the application's "Resources" folder, else built into the
// library, else beside the executable. The process stops when none exists: that is a
// packaging fault.
const QDir& signInWindowBundle();

} // namespace AuthUI
