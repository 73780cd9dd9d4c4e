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

} // namespace

// Lines are searched for control characters a word at a time: one is found wherever it
// sits, and bytes that only look like the start of one stay as they are.
TEST(LineConsumers, EscapesAControlCharacterAtEveryPositionOfTheLine)
{
    struct Control {
        QByteArray bytes;
        QByteArray escaped;
    };
    const Control controls[] = {{"\x1b", "\\u{1B}"}, {"\x7f", "\\u{7F}"}, {"\n", "\\n"},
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
}
