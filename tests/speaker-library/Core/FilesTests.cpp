#include "Core/FileError.h"
#include "Core/Files.h"

#include "FileSizeLimit.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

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

} // namespace

TEST(Files, ReadAndWriteFailuresSayWhatFailed)
{
    TestSupport::TempDir folder;
    const QString file = folder.filePath(QStringLiteral("file"));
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
        TestSupport::FileSizeLimit limit(16);
        EXPECT_EQ(failureOf([&] { Core::Files::writeAtomically(file, QByteArray(100, 'n')); }),
                  Core::FileError::Case::writeFailed);
    }
    EXPECT_EQ(Core::Files::read(file), QByteArray("old"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("file")});
}
