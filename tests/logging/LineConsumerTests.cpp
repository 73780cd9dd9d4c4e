#include "LoggingTestSupport.h"
#include "TestSupport.h"

#include "logging/FileOutputHandler.h"
#include "logging/LineConsumer.h"

using Logging::FileOutputHandler;

namespace {

// Lines go through the file consumer; the file, less its launch marker, is returned.
QByteArray writtenThroughFile(const QList<QByteArray>& lines)
{
    TestSupport::TempDir folder;
    const QString path = folder.filePath(QStringLiteral("app.log"));
    auto writer = FileOutputHandler::create(QUrl::fromLocalFile(path), 1 << 20, 1);
    EXPECT_TRUE(writer);
    if (!writer)
        return {};
    const Logging::LineConsumer consume = Logging::LineConsumers::file(writer);
    for (const QByteArray& line : lines)
        consume(Logging::LogLine{line, true});
    writer->waitForPendingWrites();
    return LoggingTest::readFile(path).mid(qsizetype(std::strlen(FileOutputHandler::launchMarker)));
}

// The same lines through the console consumer: what standard output shows.
QByteArray writtenThroughConsole(const QList<QByteArray>& lines)
{
    const Logging::LineConsumer consume = Logging::LineConsumers::console();
    testing::internal::CaptureStdout();
    for (const QByteArray& line : lines)
        consume(Logging::LogLine{line, true});
    return QByteArray::fromStdString(testing::internal::GetCapturedStdout());
}

} // namespace

// Lines are searched for characters to escape a word at a time: one is found wherever
// it sits, and bytes that only look like the start of one stay as they are.
TEST(LineConsumers, EscapesAtEveryPositionOfTheLine)
{
    struct Control {
        QByteArray bytes;
        QByteArray escaped;
    };
    const Control controls[] = {{"\x1b", "\\u{1B}"}, {"\x7f", "\\u{7F}"}, {"\n", "\\n"}, {"\\", "\\\\"},
                                {"\xc2\x85", "\\u{85}"}, {"\xe2\x80\xa8", "\\u{2028}"}};
    QList<QByteArray> lines;
    QByteArray expected;
    for (const Control& control : controls) {
        for (int position = 0; position <= 20; ++position) {
            const QByteArray before(position, 'a');
            const QByteArray after(20 - position, 'b');
            lines.append(before + control.bytes + after + '\n');
            expected += before + control.escaped + after + '\n';
        }
    }
    // Lead bytes of ordinary characters ("°", "€", "\u2030") around the word boundaries.
    const QByteArray lookalikes = "abcdefg\xc2\xb0\xe2\x82\xac" "abcdef\xe2\x80\xb0" "xyz\n";
    lines.append(lookalikes);
    expected += lookalikes;
    EXPECT_EQ(writtenThroughFile(lines), expected);
    EXPECT_EQ(writtenThroughConsole(lines), expected);
}

// Text from outside reaches both destinations as the same single line, and a backslash
// in the output always starts an escape: no text can pass for an escaped character.
TEST(LineConsumers, BothDestinationsEscapeControlsAndBackslashesAlike)
{
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray written;
    };
    const Case cases[] = {
        {"plain", "volume_changed", "volume_changed"},
        {"line feed", "a\nb", "a\\nb"},
        {"backslash and n", "a\\nb", "a\\\\nb"},
        {"carriage return", "a\rb", "a\\rb"},
        {"tab", "a\tb", "a\\tb"},
        {"escape sequence", "\x1b[2Jx", "\\u{1B}[2Jx"},
        {"written escape", "\\u{1B}[2Jx", "\\\\u{1B}[2Jx"},
        {"nul", QByteArray("a\0b", 3), "a\\u{0}b"},
        {"bell and delete", "\x07\x7f", "\\u{7}\\u{7F}"},
        {"next line (C1)", "a\xc2\x85" "b", "a\\u{85}b"},
        {"control sequence introducer (C1)", "\xc2\x9b" "2J", "\\u{9B}2J"},
        {"paragraph separator", "a\xe2\x80\xa9" "b", "a\\u{2029}b"},
        {"backslashes in a row", "\\\\\\", "\\\\\\\\\\\\"},
        {"backslash at the end", "path\\", "path\\\\"},
        {"backslash before a line feed", "\\\n", "\\\\\\n"},
        {"no-break space and euro sign stay", "a\xc2\xa0\xe2\x82\xac", "a\xc2\xa0\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray prefix = "2024-01-01 00:00:00.000+0000 [a.b][info] f.cpp:f:1: ";
        const QByteArray expected = prefix + c.written + '\n';
        EXPECT_EQ(writtenThroughFile({prefix + c.text + '\n'}), expected);
        EXPECT_EQ(writtenThroughConsole({prefix + c.text + '\n'}), expected);
    }
}
