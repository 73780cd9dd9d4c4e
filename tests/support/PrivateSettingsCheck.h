#pragma once

// Runs a save of the application's settings under the usual umask, a loose one and
// one that takes the owner's own write right, each time into a settings folder that
// does not exist yet, and checks that the file and each folder made for it are their
// owner's alone.

#include "ScopedSettingsFolder.h"
#include "ScopedUmask.h"
#include "TestSupport.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace TestSupport {

inline void expectSettingsPrivateUnderAnyUmask(const std::function<void()>& save)
{
    for (const mode_t mask : {mode_t(022), mode_t(0), mode_t(0277)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        TempDir root;
        const QString folder = root.filePath(QStringLiteral("config"));
        const ScopedSettingsFolder settings(folder);
        const ScopedUmask umask(mask);
        save();
        EXPECT_EQ(ScopedUmask::modeOf(QSettings().fileName()), 0600);
        EXPECT_EQ(ScopedUmask::modeOf(folder), 0700);
        EXPECT_EQ(ScopedUmask::modeOf(folder + QStringLiteral("/com.olvane")), 0700);
    }
}

} // namespace TestSupport
