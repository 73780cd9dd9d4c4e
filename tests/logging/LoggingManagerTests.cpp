/*
 * Tests the front end that turns logger calls into formatted lines and hands them to line
 * consumers. loggerOver builds a logger directly from the handler factory with chosen consumers,
 * so most tests avoid shared state and read the lines back through a Recorder. The console and
 * file destinations are instead observed through captured standard output and the file on disk.
 * makeConsumers turns destinations into consumers and prints its failures on standard output. The
 * last tests go through the shared manager, whose loggers take their level from the level store or
 * a callback when they are made.
 */
#include "LoggingTestSupport.h"
#include "TestSupport.h"

#include "logging/FileOutputHandler.h"
#include "logging/LogLevelManager.h"
#include "logging/LoggingManager.h"

#include <QRegularExpression>

// These tests make the front end's own handlers.
const bool ownLogging = TestSupport::keepLoggingHandlers();

using Logging::Level;
using Logging::LogLine;

namespace {

// Records every line handed to it.
struct Recorder {
    // The list is held by shared pointer, so every consumer made from this recorder appends to the
    // same list the test reads.
    std::shared_ptr<QList<QByteArray>> lines = std::make_shared<QList<QByteArray>>();

    Logging::LineConsumer consumer() const
    {
        // Captures the pointer by value so the consumer keeps the list alive even if it outlives
        // the Recorder; each line's bytes are copied into a QByteArray as they arrive.
        return [lines = lines](const LogLine& line) { lines->append(line.bytes.toByteArray()); };
    }
};

// The factory is called once with the label to get the handler, which the logger then owns through
// a shared pointer. The level defaults to trace unless a test passes a threshold.
Logging::Logger loggerOver(std::vector<Logging::LineConsumer> consumers, const QString& label,
                           Level level = Level::trace)
{
    auto handler = LoggingManager::makeHandlerFactory(std::move(consumers))(label);
    Logging::Logger logger(label, std::shared_ptr<Logging::LogHandler>(std::move(handler)));
    logger.setLogLevel(level);
    return logger;
}

// For example, Level::error gives "at error", the same name that appears between the level
// brackets.
QString messageFor(Level level)
{
    return QStringLiteral("at ") + Logging::levelName(level);
}

} // namespace

TEST(LoggingManager, HandsEveryConsumerTheSameLineInOrder)
{
    Recorder first;
    Recorder second;
    auto logger = loggerOver({first.consumer(), second.consumer()}, QStringLiteral("com.olvane.Test"));
    NLOG_INFO(logger, QStringLiteral("hello"));
    // __LINE__ - 1 is the line of the NLOG_INFO call above, which the location part of the line
    // must carry.
    const int line = __LINE__ - 1;
    NLOG_AT(logger, Level::error, "connect(to:)", QStringLiteral("explicit"));

    ASSERT_EQ(first.lines->size(), 2);
    EXPECT_EQ(*first.lines, *second.lines);
    // Only the source file's base name appears, and the function is gtest's TestBody unless
    // NLOG_AT names one explicitly.
    const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{4} \[com\.olvane\.Test\]\[info\] )"
        R"(LoggingManagerTests\.cpp:TestBody:%1: hello\n$)").arg(line));
    EXPECT_TRUE(shape.match(QString::fromUtf8(first.lines->at(0))).hasMatch())
        << first.lines->at(0).toStdString();
    EXPECT_TRUE(first.lines->at(1).contains("[com.olvane.Test][error] LoggingManagerTests.cpp:connect(to:):"))
        << first.lines->at(1).toStdString();
}

TEST(LoggingManager, WritesOnlyCallsAtOrAboveTheLoggersLevel)
{
    // Every level from 0 to critical is logged once per threshold; only those at or above it may
    // arrive, in order, so threshold 2 expects levels 2 through critical.
    for (int threshold = 0; threshold <= static_cast<int>(Level::critical); ++threshold) {
        Recorder recorder;
        auto logger = loggerOver({recorder.consumer()}, QStringLiteral("a.b"), static_cast<Level>(threshold));
        int built = 0;
        // Each evaluation of the message argument bumps built, so the count shows whether NLOG
        // evaluated it for levels it dropped.
        const auto message = [&built](Level level) {
            ++built;
            return messageFor(level);
        };
        for (int level = 0; level <= static_cast<int>(Level::critical); ++level)
            NLOG(logger, static_cast<Level>(level), message(static_cast<Level>(level)));

        QList<QByteArray> expected;
        for (int level = threshold; level <= static_cast<int>(Level::critical); ++level)
            expected.append(messageFor(static_cast<Level>(level)).toUtf8());
        ASSERT_EQ(recorder.lines->size(), expected.size()) << "threshold " << threshold;
        for (qsizetype index = 0; index < expected.size(); ++index)
            EXPECT_TRUE(recorder.lines->at(index).endsWith(": " + expected[index] + '\n'));
        // A filtered call does not even build its message.
        EXPECT_EQ(built, expected.size());
    }
}

TEST(LoggingManager, KeepsMetadataButNeverWritesIt)
{
    Recorder recorder;
    auto logger = loggerOver({recorder.consumer()}, QStringLiteral("a.b"));
    logger.handler().setMetadataValue(QStringLiteral("request"), QStringLiteral("r-17"));
    EXPECT_EQ(logger.handler().metadataValue(QStringLiteral("request")), QStringLiteral("r-17"));
    // Setting a key to nullopt removes it, so metadataValue then reports nothing for that key.
    logger.handler().setMetadataValue(QStringLiteral("request"), std::nullopt);
    EXPECT_EQ(logger.handler().metadataValue(QStringLiteral("request")), std::nullopt);
    logger.handler().setMetadata({{QStringLiteral("user"), QStringLiteral("u-99")}});
    EXPECT_EQ(logger.handler().metadata().value(QStringLiteral("user")), QStringLiteral("u-99"));

    NLOG_NOTICE(logger, QStringLiteral("plain"));
    ASSERT_EQ(recorder.lines->size(), 1);
    EXPECT_FALSE(recorder.lines->at(0).contains("u-99"));
    EXPECT_TRUE(recorder.lines->at(0).endsWith(": plain\n"));
}

TEST(LoggingManager, WithoutDestinationsWritesNothing)
{
    testing::internal::CaptureStdout();
    // An empty destination list yields consumers that write nothing, so even a critical call
    // leaves standard output empty.
    auto logger = loggerOver(LoggingManager::makeConsumers({}), QStringLiteral("a.b"));
    NLOG_CRITICAL(logger, QStringLiteral("nowhere"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A message may come from outside (a server's error text): on the console and in the
// file alike one call stays one line, whatever control characters it holds.
TEST(LoggingManager, WritesToStandardOutputAndThenTheFileWhereOneCallIsOneLine)
{
    TestSupport::TempDir folder;
    const QString path = folder.filePath(QStringLiteral("logs/app.log"));
    testing::internal::CaptureStdout();
    auto logger = loggerOver(
        LoggingManager::makeConsumers({LoggingManager::Destination::console(),
                                       LoggingManager::Destination::file(QUrl::fromLocalFile(path))}),
        QStringLiteral("com.olvane.Test"));
    // The message carries a line feed, a line that looks like a forged log entry, a carriage
    // return, an escape sequence, a tab, C1 next line, line separator, a non-ASCII letter and a
    // literal backslash-n. Each control is escaped and the backslash is doubled, while é stays as
    // it is.
    NLOG_INFO(logger, QStringLiteral("first\n2024-01-01 00:00:00.000+0000 [forged][info] x\r\x1b[2J\t\u0085\u2028\u00e9 a\\nb end"));
    NLOG_INFO(logger, QStringLiteral("plain"));
    const QByteArray written = QByteArray::fromStdString(testing::internal::GetCapturedStdout());

    EXPECT_TRUE(written.contains(
        ": first\\n2024-01-01 00:00:00.000+0000 [forged][info] x\\r\\u{1B}[2J\\t\\u{85}\\u{2028}\u00e9 a\\\\nb end\n"))
        << written.toStdString();
    // Two line feeds for two calls means the embedded controls never split a line.
    EXPECT_EQ(written.count('\n'), 2);
    // The file can lag behind the call, so the test polls until it holds the launch marker
    // followed by exactly the console's bytes.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return LoggingTest::readFile(path) == QByteArray(Logging::FileOutputHandler::launchMarker) + written; }))
        << LoggingTest::readFile(path).toStdString();
}

// A second instance of the application must not tear the first one's log.
TEST(LoggingManager, AFileWrittenElsewhereLeavesTheConsoleAndIsSaidOnce)
{
    TestSupport::TempDir folder;
    const QString path = folder.filePath(QStringLiteral("app.log"));
    // This handler opens the file first, so each destination made below finds it already taken.
    const auto owner = Logging::FileOutputHandler::create(QUrl::fromLocalFile(path), 1'048'576, 5);
    ASSERT_TRUE(owner);
    const QByteArray before = LoggingTest::readFile(path);

    // With or without a console destination, a taken file falls back to the console and says so
    // once; each line still reaches standard output only once.
    for (const bool withConsole : {false, true}) {
        SCOPED_TRACE(withConsole ? "with a console destination" : "file only");
        QList<LoggingManager::Destination> destinations{LoggingManager::Destination::file(QUrl::fromLocalFile(path))};
        if (withConsole)
            destinations.prepend(LoggingManager::Destination::console());
        testing::internal::CaptureStdout();
        auto logger = loggerOver(LoggingManager::makeConsumers(destinations), QStringLiteral("com.olvane.Test"));
        NLOG_INFO(logger, QStringLiteral("one"));
        NLOG_INFO(logger, QStringLiteral("two"));
        const QList<QByteArray> lines = QByteArray::fromStdString(testing::internal::GetCapturedStdout()).split('\n');
        // Splitting after the final line feed leaves an empty last element, hence four: the
        // notice, two lines and the empty end.
        ASSERT_EQ(lines.size(), 4) << "the notice, each line once and the end";
        EXPECT_EQ(lines[0], "The log file “" + path.toUtf8() + "” is written by another process: this "
                                                          "process logs to the console only.");
        EXPECT_TRUE(lines[1].endsWith(": one"));
        EXPECT_TRUE(lines[2].endsWith(": two"));
    }
    owner->waitForPendingWrites();
    // Once its own pending writes are done, the owner's file is byte for byte what it was before
    // either logger ran.
    EXPECT_EQ(LoggingTest::readFile(path), before);
}

TEST(LoggingManager, FileDestinationDropsLinesThatAreNotExactUtf8)
{
    TestSupport::TempDir folder;
    const QString path = folder.filePath(QStringLiteral("app.log"));
    testing::internal::CaptureStdout();
    auto logger = loggerOver(
        LoggingManager::makeConsumers({LoggingManager::Destination::console(),
                                       LoggingManager::Destination::file(QUrl::fromLocalFile(path))}),
        QStringLiteral("a.b"));
    // 0xDC00 is a lone low surrogate, so this line is not exact UTF-8: the console writes it
    // anyway, and the file destination drops it.
    NLOG_INFO(logger, QStringLiteral("broken ") + QChar(0xDC00));
    NLOG_INFO(logger, QStringLiteral("fine"));
    const QByteArray written = QByteArray::fromStdString(testing::internal::GetCapturedStdout());

    EXPECT_TRUE(written.contains("broken")) << "the console still gets it";
    // Waiting for the later line shows the file was written past the broken one, so its absence is
    // not just a delay.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return LoggingTest::readFile(path).contains("fine"); }));
    EXPECT_FALSE(LoggingTest::readFile(path).contains("broken"));
}

TEST(LoggingManager, AFileThatCannotBeOpenedIsDroppedAndTheRestCarriesOn)
{
    TestSupport::TempDir folder;
    // A plain file named blocker sits where the log's folder would have to be, so blocker/app.log
    // cannot be created.
    LoggingTest::writeFile(folder.filePath(QStringLiteral("blocker")), "not a folder");
    const QString path = folder.filePath(QStringLiteral("blocker/app.log"));
    Recorder recorder;

    testing::internal::CaptureStdout();
    auto consumers = LoggingManager::makeConsumers(
        {LoggingManager::Destination::file(QUrl::fromLocalFile(path))});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Error creating log consumer: ", 0), 0u) << printed;
    // The failed destination still yields one consumer; the recorder added after it shows that the
    // next consumer still gets the line.
    ASSERT_EQ(consumers.size(), 1u);

    consumers.push_back(recorder.consumer());
    auto logger = loggerOver(std::move(consumers), QStringLiteral("a.b"));
    NLOG_ERROR(logger, QStringLiteral("still here"));
    EXPECT_EQ(recorder.lines->size(), 1);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(LoggingManager, DestinationFileDefaultsToOneMebibyteAndFiveArchives)
{
    const auto destination = LoggingManager::Destination::file(QUrl::fromLocalFile(QStringLiteral("/x/app.log")));
    EXPECT_EQ(destination.kind, LoggingManager::Destination::Kind::file);
    // 1'048'576 bytes is 2 to the power of 20, one mebibyte.
    EXPECT_EQ(destination.maximumFileSize, 1'048'576);
    EXPECT_EQ(destination.maximumArchiveCount, 5);
}

TEST(LoggingManager, LoggerTakesItsLevelFromTheLevelStoreWhenMade)
{
    // A logger reads its level once, when made: the level of the longest specified prefix its
    // label begins with, or the fallback for a label under none.
    LogLevelManager::shared().setLogLevel(Level::error, QStringLiteral("com.olvane.LevelTest"));
    auto logger = LoggingManager::shared().logger(QStringLiteral("com.olvane.LevelTest.Component"));
    EXPECT_EQ(logger.logLevel(), Level::error);
    EXPECT_EQ(LoggingManager::shared().logger(QStringLiteral("com.olvane.OtherTest.Component")).logLevel(),
              LogLevelManager::shared().fallbackLogLevel());

    // Later changes reach only loggers made afterwards.
    LogLevelManager::shared().setLogLevel(Level::trace, QStringLiteral("com.olvane.LevelTest.Late"));
    EXPECT_EQ(logger.logLevel(), Level::error);
    EXPECT_EQ(LoggingManager::shared().logger(QStringLiteral("com.olvane.LevelTest.Late.X")).logLevel(),
              Level::trace);
}

TEST(LoggingManager, AsksTheCallbackForEveryNewLogger)
{
    LoggingManager& manager = LoggingManager::shared();
    // The original callback is put back straight after the logger is made, before any expectation,
    // so later tests keep the usual level lookup.
    const auto original = manager.logLevelCallback();
    QStringList asked;
    manager.setLogLevelCallback([&asked](const QString& label) {
        asked.append(label);
        return Level::notice;
    });
    const auto logger = manager.logger(QStringLiteral("com.olvane.Callback"));
    manager.setLogLevelCallback(original);

    // The callback is asked once, with the full label, and its answer becomes the logger's level.
    EXPECT_EQ(asked, QStringList{QStringLiteral("com.olvane.Callback")});
    EXPECT_EQ(logger.logLevel(), Level::notice);
}
