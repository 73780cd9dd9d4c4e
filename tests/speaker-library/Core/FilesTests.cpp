/*
 * Tests Core::Files: reads give back what writeAtomically wrote, failures come out as FileError
 * cases, a failed write leaves the old content and no extra file, written files get mode 0600 and
 * new folders 0700 under any umask, and links are replaced or refused without touching what they
 * point to. failureOf runs an operation and returns the case of the FileError it throws.
 * ScopedUmask and FileSizeLimit set the process umask and a file size limit for one scope, and
 * modeOf reads a path's permission bits for comparing.
 */
#include "Core/FileError.h"
#include "Core/Files.h"

#include "FileSizeLimit.h"
#include "ScopedUmask.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// If nothing throws, a non-fatal failure is recorded and removeFailed comes back, a case that no
// test here expects, so the EXPECT_EQ around the call fails as well.
Core::FileError::Case failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const Core::FileError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no FileError";
    return Core::FileError::Case::removeFailed;
}

using TestSupport::ScopedUmask;
// A pointer to ScopedUmask's static modeOf, so that the tests can write modeOf(path) and compare
// it with octal values such as 0600.
constexpr auto modeOf = &ScopedUmask::modeOf;

// Unlike Files::read, which throws on a missing file, this gives an empty array for any path it
// cannot open, so it can look behind links and check on files that should not exist.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A parser that reads ahead takes a file's text where it lies.
TEST(Files, AReadGivesTheWholeContentWithRoomAfterIt)
{
    QTemporaryDir folder;
    // Sizes 0, 1, 4096 and 3 << 20, which is 3145728 bytes; the content repeats a to z so a
    // misplaced byte shows.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(4096), qsizetype(3 << 20)}) {
        SCOPED_TRACE(size);
        const QString path = folder.filePath(QStringLiteral("f%1").arg(size));
        QByteArray content(size, Qt::Uninitialized);
        for (qsizetype index = 0; index < size; ++index)
            content[index] = char('a' + index % 26);
        Core::Files::writeAtomically(path, content);
        const QByteArray read = Core::Files::read(path);
        EXPECT_EQ(read, content);
        // After the content: capacity() also counts room before it.
        if (size > 0) {
            // The copy shares read's buffer through implicit sharing, so freeSpaceAtEnd measures
            // the room after the content in the buffer read handed back; size 0 is left out of
            // this check.
            EXPECT_GE(QByteArray(read).data_ptr().freeSpaceAtEnd(), Core::Files::readSlack);
        }
    }
}

TEST(Files, ReadAndWriteFailuresSayWhatFailed)
{
    TestSupport::TempDir folder;
    const QString file = folder.filePath(QStringLiteral("file"));
    // A missing file gives noSuchFile, a folder opened as a file gives readFailed, and a write
    // into a folder that does not exist gives writeFailed, so writeAtomically does not create
    // folders for its target.
    EXPECT_EQ(failureOf([&] { Core::Files::read(file); }), Core::FileError::Case::noSuchFile);
    EXPECT_EQ(failureOf([&] { Core::Files::read(folder.path()); }), Core::FileError::Case::readFailed);
    EXPECT_EQ(failureOf([&] { Core::Files::writeAtomically(folder.filePath(QStringLiteral("no/such/folder")), "x"); }),
              Core::FileError::Case::writeFailed);

    Core::Files::writeAtomically(file, "first");
    Core::Files::writeAtomically(file, "second");
    EXPECT_EQ(Core::Files::read(file), QByteArray("second"));
}

TEST(Files, AWriteThatRunsOutOfSpaceKeepsTheOldContent)
{
    TestSupport::TempDir folder;
    const QString file = folder.filePath(QStringLiteral("file"));
    Core::Files::writeAtomically(file, "old");
    {
        // With files capped at 16 bytes, the 100-byte write cannot be completed; once the scope
        // ends, the old content must still be there.
        TestSupport::FileSizeLimit limit(16);
        EXPECT_EQ(failureOf([&] { Core::Files::writeAtomically(file, QByteArray(100, 'n')); }),
                  Core::FileError::Case::writeFailed);
    }
    EXPECT_EQ(Core::Files::read(file), QByteArray("old"));
    // The hidden-file filter makes the list include any temporary file left beside the target;
    // only the target itself may be there.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("file")});
}

// Under the usual umask a new file would be 0644 and a replaced one would keep its
// mode: every file we write is its owner's only.
TEST(Files, AWrittenFileIsTheOwnersOnlyWhateverTheUmaskAndTheModeBefore)
{
    // Umask 022 would leave a new file at 0644; each row starts from no file or from a file set to
    // a looser or group mode with chmod, and each must end at 0600 with the new content.
    ScopedUmask umask(022);
    TestSupport::TempDir folder;
    const struct {
        const char* name;
        int modeBefore; // -1: no file before
    } rows[] = {{"new", -1}, {"world-readable", 0644}, {"world-writable", 0666}, {"group-only", 0640}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = folder.filePath(QLatin1String(row.name));
        if (row.modeBefore >= 0) {
            Core::Files::writeAtomically(file, "before");
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(row.modeBefore)), 0);
        }
        Core::Files::writeAtomically(file, "after");
        EXPECT_EQ(modeOf(file), 0600);
        EXPECT_EQ(Core::Files::read(file), QByteArray("after"));
    }
}

// A link planted where a file goes is replaced by the file; what it points to, a
// file of someone else's or no file at all, stays as it was.
TEST(Files, ALinkAtTheTargetIsReplacedAndWhatItPointsToIsLeftAlone)
{
    TestSupport::TempDir folder;
    TestSupport::TempDir elsewhere;
    const QString precious = elsewhere.filePath(QStringLiteral("precious"));
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious data");
    }
    const QString missing = elsewhere.filePath(QStringLiteral("missing"));
    // Run once with a link to an existing file and once with a link to a path that does not exist;
    // places.json is removed first so that each pass plants a fresh link.
    for (const QString& target : {precious, missing}) {
        SCOPED_TRACE(target.toStdString());
        const QString file = folder.filePath(QStringLiteral("places.json"));
        QFile::remove(file);
        ASSERT_TRUE(QFile::link(target, file));

        Core::Files::writeAtomically(file, "new tree");
        EXPECT_FALSE(QFileInfo(file).isSymLink());
        EXPECT_EQ(modeOf(file), 0600);
        EXPECT_EQ(contentOf(file), QByteArray("new tree"));
        EXPECT_EQ(contentOf(precious), QByteArray("precious data"));
        EXPECT_FALSE(QFileInfo::exists(missing));
    }
    // Listing every kind of entry, hidden and system ones included, shows that the write left no
    // temporary file and no second link in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("places.json")});
}

// Whatever the umask: under 0277 a folder would be 0500, and the next level could not
// be made inside.
TEST(Files, MakeFolderCreatesPrivateFoldersAndRefusesALink)
{
    // Each umask gets a fresh root; with 0277 a plain mkdir would give 0777 & ~0277 = 0500, and
    // the file written inside c shows that the deepest folder is still writable.
    for (const mode_t mask : {mode_t(022), mode_t(0), mode_t(0277)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        TestSupport::TempDir root;
        const QString deep = root.filePath(QStringLiteral("a/b/c"));
        {
            const ScopedUmask umask(mask);
            Core::Files::makeFolder(deep);
            Core::Files::writeAtomically(deep + QStringLiteral("/file"), "kept");
        }
        for (const char* part : {"a", "a/b", "a/b/c"})
            EXPECT_EQ(modeOf(root.filePath(QLatin1String(part))), 0700) << part;
        EXPECT_EQ(Core::Files::read(deep + QStringLiteral("/file")), QByteArray("kept"));
    }

    const ScopedUmask umask(022);
    TestSupport::TempDir root;
    const QString deep = root.filePath(QStringLiteral("a/b/c"));
    Core::Files::makeFolder(deep);
    // An existing folder is left as it is, at the end or on the way.
    ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0750), 0);
    Core::Files::makeFolder(deep);
    EXPECT_EQ(modeOf(deep), 0750);
    Core::Files::makeFolder(deep + QStringLiteral("/d"));
    EXPECT_EQ(modeOf(deep), 0750);
    EXPECT_EQ(modeOf(deep + QStringLiteral("/d")), 0700);

    TestSupport::TempDir elsewhere;
    const QString link = root.filePath(QStringLiteral("a/linked"));
    // a/linked points at a folder elsewhere; makeFolder must refuse it with createDirectoryFailed
    // and must create nothing inside the folder the link points to.
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));
    EXPECT_EQ(failureOf([&] { Core::Files::makeFolder(link); }), Core::FileError::Case::createDirectoryFailed);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}
