/*
 * Tests the formatting of a single log line. The expected line is a local timestamp with a numeric
 * zone offset, the bracketed label and level, the source file's base name, function, line number
 * and message, ending in a line feed. LogLine::format writes into a caller-owned buffer and
 * reports whether the message converted to UTF-8 exactly. The format helper copies the bytes out
 * before that buffer can be reused. ZoneScope switches the process time zone for the timestamp
 * checks and restores it when it goes out of scope.
 */
#include "logging/LogLine.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using Logging::Level;
using Logging::LogLine;

namespace {

using namespace std::chrono;

// Negative values give times before the epoch, as in the -1 row below.
system_clock::time_point at(qint64 millisecondsSinceEpoch)
{
    return system_clock::time_point(milliseconds(millisecondsSinceEpoch));
}

// The returned bytes are copied into a QByteArray before the local buffer is destroyed on return.
QByteArray format(const LogLine::Call& call, system_clock::time_point time = system_clock::now())
{
    QByteArray buffer;
    return LogLine::format(buffer, call, time).bytes.toByteArray();
}

// Runs with the process's local zone set to `zone`, then puts the old one back.
class ZoneScope {
public:
    // Saves any existing TZ and sets the new one; tzset makes the C library read the new zone at
    // once.
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        qputenv("TZ", zone);
        tzset();
    }
    // Restores the saved TZ, or unsets it when there was none, then calls tzset again so later
    // tests see the original zone.
    ~ZoneScope()
    {
        if (m_old)
            qputenv("TZ", *m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was unset, which is not the same as TZ set to an empty string.
    std::optional<QByteArray> m_old;
};

} // namespace

TEST(LogLine, HasTheFixedShape)
{
    const QByteArray line = format({"com.olvane.NodraTower.RoomSession", Level::warning,
                                    "/home/build/speaker-library/Session/Room/RoomSession.cpp",
                                    "connect(to:)", 142, u"Primary speaker went away"});
    static const QRegularExpression shape(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{4} )"
        R"(\[com\.olvane\.NodraTower\.RoomSession\]\[warning\] )"
        R"(RoomSession\.cpp:connect\(to:\):142: Primary speaker went away\n$)"));
    EXPECT_TRUE(shape.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
}

TEST(LogLine, StampsLocalTimeWithANumericZoneOffset)
{
    struct Row {
        const char* zone;
        qint64 milliseconds;
        const char* expected;
    };
    // 1'700'000'000'123 ms is 2023-11-14 22:13:20.123 UTC: Berlin in winter is one hour ahead
    // (+0100) and St John's three and a half hours behind, giving 18:43:20.999-0330 for its row.
    // The -1 row needs the millisecond part to wrap to .999 of the previous second.
    const Row rows[] = {
        {"UTC", 0, "1970-01-01 00:00:00.000+0000"},
        {"Europe/Berlin", 1'700'000'000'123, "2023-11-14 23:13:20.123+0100"},
        {"Europe/Berlin", 1'690'000'000'007, "2023-07-22 06:26:40.007+0200"},
        {"America/St_Johns", 1'700'000'000'999, "2023-11-14 18:43:20.999-0330"},
        {"Asia/Kolkata", 1'600'000'000'050, "2020-09-13 17:56:40.050+0530"},
        {"UTC", -1, "1969-12-31 23:59:59.999+0000"},
    };
    for (const Row& row : rows) {
        ZoneScope zone(row.zone);
        EXPECT_EQ(LogLine::timestamp(at(row.milliseconds)), QByteArray(row.expected)) << row.zone;
        // The same stamp as the platform's own local-time conversion gives.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(row.milliseconds);
        // Only the first 23 characters, date to milliseconds, are compared with Qt's conversion;
        // the offset is covered by the expected strings.
        EXPECT_EQ(LogLine::timestamp(at(row.milliseconds)).left(23),
                  local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1());
    }
}

TEST(LogLine, KeepsOnlyTheSourceFileName)
{
    // Everything after the last slash is kept; a path with no slash, or an empty one, comes back
    // whole.
    EXPECT_STREQ(LogLine::fileName("/a/b/c/Source.cpp"), "Source.cpp");
    EXPECT_STREQ(LogLine::fileName("Source.cpp"), "Source.cpp");
    EXPECT_STREQ(LogLine::fileName(""), "");

    const QByteArray line = format({"x", Level::info, "deep/down/File.cpp", "f", 0, u"m"});
    EXPECT_TRUE(line.endsWith("[x][info] File.cpp:f:0: m\n")) << line.toStdString();
}

TEST(LogLine, WritesTheMessageUnchangedAsUtf8)
{
    // Line feeds and non-ASCII text pass through untouched here, because escaping is left to the
    // line consumers.
    const QString message = QStringLiteral("first\nsecond – Grüße 🎵");
    const QByteArray line = format({"com.olvane.Größe", Level::critical, "F.cpp", "g", 7, message});
    EXPECT_TRUE(line.endsWith(("[com.olvane.Größe][critical] F.cpp:g:7: " + message + u'\n').toUtf8()))
        << line.toStdString();
}

TEST(LogLine, FlagsTextThatUtf8CannotCarry)
{
    QByteArray buffer;
    // 0xD800 is a high surrogate with nothing after it to pair with, which UTF-8 cannot carry; the
    // line is still produced and ends with a line feed, but it is flagged.
    const QChar loneHigh(0xD800);
    for (const QString& message : {QString(loneHigh), QStringLiteral("a") + loneHigh + u'b'}) {
        const LogLine line = LogLine::format(buffer, {"x", Level::info, "F.cpp", "f", 1, message},
                                             system_clock::now());
        EXPECT_FALSE(line.isExactUtf8);
        EXPECT_TRUE(line.bytes.endsWith("\n"));
    }
    EXPECT_TRUE(LogLine::format(buffer, {"x", Level::info, "F.cpp", "f", 1, u"ok"}, system_clock::now())
                    .isExactUtf8);
}

TEST(LogLine, ReusesItsBufferForLinesOfAnyLength)
{
    QByteArray buffer;
    const QString longMessage(5000, u'x');
    const QByteArray first = LogLine::format(buffer, {"x", Level::info, "F.cpp", "f", 1, longMessage},
                                             system_clock::now()).bytes.toByteArray();
    const QByteArray second = LogLine::format(buffer, {"x", Level::info, "F.cpp", "f", 2, u"short"},
                                              system_clock::now()).bytes.toByteArray();
    EXPECT_TRUE(first.endsWith(longMessage.toLatin1() + '\n'));
    EXPECT_TRUE(second.endsWith("F.cpp:f:2: short\n"));
    // 28 is the timestamp's length: 23 for date, time and milliseconds, plus 5 for the sign and
    // offset. An exact size shows nothing of the 5000-character message is left over in the reused
    // buffer.
    EXPECT_EQ(second.size(), 28 + QByteArray(" [x][info] F.cpp:f:2: short\n").size());
}
