// Bootstrapping is once per process, so it has this executable to itself.

#include "../LoggingTestSupport.h"
#include "TestSupport.h"

#include "logging/FileOutputHandler.h"
#include "logging/LoggingManager.h"

// This program installs the front end's handlers itself.
const bool ownLogging = TestSupport::keepLoggingHandlers();

TEST(Bootstrap, LoggersMadeAfterwardsWriteToEveryDestinationThoseBeforeDoNot)
{
    TestSupport::TempDir folder;
    const QString path = folder.filePath(QStringLiteral("Caches/app.log"));
    auto before = LoggingManager::shared().logger(QStringLiteral("com.olvane.Test.Before"));
    before.setLogLevel(Logging::Level::trace);

    // The file sits in a Caches folder that does not exist yet.
    LoggingManager::bootstrap({LoggingManager::Destination::console(),
                               LoggingManager::Destination::file(QUrl::fromLocalFile(path))});
    auto after = LoggingManager::shared().logger(QStringLiteral("com.olvane.Test.After"));
    after.setLogLevel(Logging::Level::trace);

    // Both streams are captured so the console destination (stdout) can be told apart from the
    // default handler (stderr).
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    NLOG_INFO(after, QStringLiteral("after bootstrap"));
    NLOG_INFO(before, QStringLiteral("made before bootstrap"));
    const QByteArray out = QByteArray::fromStdString(testing::internal::GetCapturedStdout());
    const QByteArray err = QByteArray::fromStdString(testing::internal::GetCapturedStderr());

    EXPECT_TRUE(out.contains("[com.olvane.Test.After][info] BootstrapTests.cpp:TestBody:"));
    EXPECT_TRUE(out.endsWith(": after bootstrap\n")) << out.toStdString();
    EXPECT_FALSE(out.contains("made before bootstrap"));
    EXPECT_TRUE(err.contains("made before bootstrap")) << "the front end's default handler";

    // The file gets the launch marker and then the same bytes as the console; the write may land
    // later, so the check polls.
    const QByteArray expected = QByteArray(Logging::FileOutputHandler::launchMarker) + out;
    EXPECT_TRUE(TestSupport::waitUntil([&] { return LoggingTest::readFile(path) == expected; }))
        << LoggingTest::readFile(path).toStdString();

    // The front end takes one installation per process; a second changes nothing.
    EXPECT_FALSE(Logging::LoggingSystem::bootstrap(LoggingManager::makeHandlerFactory({})));
    // Loggers made after the refused second bootstrap still reach the console installed first.
    testing::internal::CaptureStdout();
    NLOG_INFO(LoggingManager::shared().logger(QStringLiteral("com.olvane.Test.Later")),
              QStringLiteral("still written"));
    EXPECT_TRUE(QByteArray::fromStdString(testing::internal::GetCapturedStdout()).contains("still written"));
}
