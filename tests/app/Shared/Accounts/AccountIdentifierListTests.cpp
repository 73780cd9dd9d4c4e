/*
 * Tests the stored account identifier list: its settings key, that lists of any length and content
 * read back as saved, that a single text under the key counts as no list and is replaced, and the
 * modes of the settings file and of the folders a save creates. The permission test runs every
 * arranged layout twice, under umasks 022 and 0, each time in a fresh temporary folder that
 * ScopedSettingsFolder makes the settings folder for that run. It then saves twice and checks the
 * mode of the resolved file after each save.
 */
#include "Shared/Accounts/AccountIdentifierList.h"

#include "ScopedSettingsFolder.h"
#include "ScopedUmask.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(AccountIdentifierListTest, KeyIsUnderTheApplicationPrefix)
{
    EXPECT_EQ(AccountIdentifierList::key(), QStringLiteral("com.olvane.account-identifiers"));
}

// Covers the empty list, a single entry, and an unsorted order with an entry holding a comma; that
// entry must come back as one entry and in its place.
TEST(AccountIdentifierListTest, ListsOfAnyLengthComeBackAsStored)
{
    const QList<QStringList> lists = {
        {},
        {QStringLiteral("only")},
        {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("with, comma")},
    };
    for (const QStringList& list : lists) {
        AccountIdentifierList::save(list);
        // Syncs the settings between save and load, so each round trip goes through what was
        // written.
        QSettings().sync();
        EXPECT_EQ(AccountIdentifierList::load(), list);
    }
}

// A bare string under the key loads as empty. Saving an empty list then removes the key outright,
// so its value is invalid, and a later one-element save stores a proper list.
TEST(AccountIdentifierListTest, ASingleTextIsNoListAndIsReplaced)
{
    QSettings().setValue(AccountIdentifierList::key(), QStringLiteral("session-1"));
    EXPECT_TRUE(AccountIdentifierList::load().isEmpty());
    AccountIdentifierList::save({});
    EXPECT_FALSE(QSettings().value(AccountIdentifierList::key()).isValid());
    EXPECT_TRUE(AccountIdentifierList::load().isEmpty());
    AccountIdentifierList::save({QStringLiteral("session-2")});
    EXPECT_EQ(AccountIdentifierList::load(), QStringList{QStringLiteral("session-2")});
}

// The stored list shares the settings file with the saved windows and the update
// feed's address: under the usual umask as under a loose one, the file is its owner's
// alone and so is each folder the application makes for it, while what the user
// arranged (a linked folder or file, a folder already there) is followed as it is.
TEST(AccountIdentifierListTest, TheSettingsAreTheOwnersAloneUnderAnyUmask)
{
    using TestSupport::ScopedUmask;
    // One arranged layout; fileMode is the mode expected on the file the settings resolve to after
    // each save.
    struct Case {
        const char* name;
        // Arranges the root; answers the settings folder.
        std::function<QString(const QDir& root)> arrange;
        // Checks the root after the save; `file` is the settings file.
        std::function<void(const QDir& root, const QString& file)> check;
        int fileMode = 0600; // of the file the settings land in
    };
    // Makes the folder and sets its mode with chmod, so the mode does not depend on the umask in
    // force; a failed ASSERT here ends only the lambda, not the test.
    const auto makeFolder = [](const QString& path, int mode) {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    };
    const Case cases[] = {
        {"folders made by the application",
         [](const QDir& root) { return root.filePath(QStringLiteral("home/.config")); },
         [](const QDir& root, const QString&) {
             // Every level the save had to create, from home down to the application's folder,
             // ends up 0700.
             EXPECT_EQ(ScopedUmask::modeOf(root.filePath(QStringLiteral("home"))), 0700);
             EXPECT_EQ(ScopedUmask::modeOf(root.filePath(QStringLiteral("home/.config"))), 0700);
             EXPECT_EQ(ScopedUmask::modeOf(root.filePath(QStringLiteral("home/.config/com.olvane"))), 0700);
         }},
        {"a linked configuration folder",
         [&](const QDir& root) {
             makeFolder(root.filePath(QStringLiteral("dotfiles")), 0755);
             QFile::link(root.filePath(QStringLiteral("dotfiles")), root.filePath(QStringLiteral("config")));
             return root.filePath(QStringLiteral("config"));
         },
         [](const QDir& root, const QString& file) {
             EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("config"))).isSymLink());
             EXPECT_EQ(ScopedUmask::modeOf(root.filePath(QStringLiteral("dotfiles"))), 0755);
             // The link and the 0755 mode of its target stay as the user made them; only the
             // folder the save created inside is 0700, and the file lands there through the link.
             EXPECT_EQ(ScopedUmask::modeOf(root.filePath(QStringLiteral("dotfiles/com.olvane"))), 0700);
             EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("dotfiles/com.olvane/")) + QFileInfo(file).fileName()));
         }},
        {"a file an earlier run left readable by all",
         [&](const QDir& root) {
             const QString folder = root.filePath(QStringLiteral("config"));
             // A folder and a 0644 file are left from before. The default fileMode of 0600 means
             // the save narrows the file, while the value kept in it must survive.
             makeFolder(folder + QStringLiteral("/com.olvane"), 0755);
             QSettings old(folder + QStringLiteral("/com.olvane/") + QFileInfo(QSettings().fileName()).fileName(),
                           QSettings::IniFormat);
             old.setValue(QStringLiteral("kept"), 7);
             old.sync();
             ::chmod(QFile::encodeName(old.fileName()).constData(), 0644);
             return folder;
         },
         [](const QDir& root, const QString&) {
             EXPECT_EQ(QSettings().value(QStringLiteral("kept")).toInt(), 7);
             EXPECT_EQ(ScopedUmask::modeOf(root.filePath(QStringLiteral("config/com.olvane"))), 0755)
                 << "not made by the application";
         }},
        {"a linked settings file",
         [&](const QDir& root) {
             const QString folder = root.filePath(QStringLiteral("config"));
             // The settings file is a link to a 0644 file outside the folder; the fileMode of 0644
             // below expects that file's mode to be left alone.
             makeFolder(folder + QStringLiteral("/com.olvane"), 0700);
             QFile target(root.filePath(QStringLiteral("shared.ini")));
             EXPECT_TRUE(target.open(QIODevice::WriteOnly));
             target.close();
             ::chmod(QFile::encodeName(target.fileName()).constData(), 0644);
             QFile::link(target.fileName(), folder + QStringLiteral("/com.olvane/") + QFileInfo(QSettings().fileName()).fileName());
             return folder;
         },
         [](const QDir& root, const QString& file) {
             EXPECT_TRUE(QFileInfo(file).isSymLink());
             EXPECT_EQ(QFileInfo(file).canonicalFilePath(), QFileInfo(root.filePath(QStringLiteral("shared.ini"))).canonicalFilePath());
         },
         0644},
        {"a dangling link, by way of a second one, at the settings file",
         [&](const QDir& root) {
             const QString folder = root.filePath(QStringLiteral("config"));
             makeFolder(folder + QStringLiteral("/com.olvane"), 0700);
             makeFolder(root.filePath(QStringLiteral("elsewhere")), 0755);
             // Relative, as a user would write them.
             const QString file = folder + QStringLiteral("/com.olvane/") + QFileInfo(QSettings().fileName()).fileName();
             // The file points at root/elsewhere/next, which points at elsewhere/settings.ini.
             // Neither target exists yet, so the save must create the file at the end of the
             // chain, with the default 0600 mode.
             EXPECT_EQ(::symlink("../../elsewhere/next", QFile::encodeName(file).constData()), 0);
             EXPECT_EQ(::symlink("settings.ini", QFile::encodeName(root.filePath(QStringLiteral("elsewhere/next"))).constData()), 0);
             return folder;
         },
         [](const QDir& root, const QString& file) {
             EXPECT_TRUE(QFileInfo(file).isSymLink());
             EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("elsewhere/next"))).isSymLink());
             EXPECT_EQ(QFileInfo(file).canonicalFilePath(),
                       QFileInfo(root.filePath(QStringLiteral("elsewhere/settings.ini"))).canonicalFilePath());
         }},
    };
    // 022 is the usual umask and 0 a loose one; the expected modes are the same under both.
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(testing::Message() << test.name << ", umask 0" << std::oct << mask);
            TestSupport::TempDir temporary;
            const QDir root(temporary.path());
            // Points the settings at the arranged folder before the umask is set; both are undone
            // at the end of each iteration, in reverse order of creation.
            const TestSupport::ScopedSettingsFolder folder(test.arrange(root));
            const ScopedUmask umask(mask);
            AccountIdentifierList::save({QStringLiteral("session-1")});
            const QString file = QSettings().fileName();
            // canonicalFilePath follows any links, so the mode read is that of the file the
            // settings actually land in.
            EXPECT_EQ(ScopedUmask::modeOf(QFileInfo(file).canonicalFilePath()), test.fileMode);
            // Later saves replace the file: the mode stays.
            AccountIdentifierList::save({QStringLiteral("session-1"), QStringLiteral("session-2")});
            EXPECT_EQ(ScopedUmask::modeOf(QFileInfo(file).canonicalFilePath()), test.fileMode);
            EXPECT_EQ(AccountIdentifierList::load(), (QStringList{QStringLiteral("session-1"), QStringLiteral("session-2")}));
            test.check(root, file);
        }
    }
}

} // namespace
