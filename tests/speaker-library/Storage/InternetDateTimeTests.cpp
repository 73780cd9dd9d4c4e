/*
 * Runs `InternetDateTime::parseWithFractionalSeconds` over a table pairing each text with the UTC
 * instant it must yield or with `nullopt` for rejection. Parsed results are checked by both
 * `QDateTime` equality and milliseconds since epoch. A separate test checks that `distantPast` is
 * valid and prints as the first instant of year one in UTC.
 */
#include "Storage/InternetDateTime.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Builds a UTC `QDateTime`; `ms` is the millisecond within the second.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

} // namespace

TEST(InternetDateTimeTests, ReadsTheFormWithFractionalSeconds)
{
    struct Row {
        const char* text;
        std::optional<QDateTime> expected;
    };
    const QDateTime instant = utc(2024, 5, 1, 12, 30, 15, 250);
    // Worked rows: 14:30 at +02:00 and 10:00 at -02:30 both give 12:30 UTC. ".25" reads as 250 ms.
    // ".2509" also gives 250, so extra digits are cut, not rounded to 251. 00:30 at +01:00 falls
    // back to 23:30 on 30 April. The rejected rows need a fraction, a "Z" or "±hh:mm" offset, "T",
    // "." and exact text, and also reject 29 February 2023, month 13, hour 24, minute 60 and a
    // +24:00 offset.
    const Row rows[] = {
        {"2024-05-01T12:30:15.250Z", instant},
        {"2024-05-01T14:30:15.250+02:00", instant},
        {"2024-05-01T10:00:15.250-02:30", instant},
        {"2024-05-01T12:30:15.25Z", instant},
        {"2024-05-01T12:30:15.2509Z", instant}, // beyond milliseconds is dropped
        {"2024-05-01T12:30:15.0Z", utc(2024, 5, 1, 12, 30, 15, 0)},
        {"2024-05-01T00:30:00.000+01:00", utc(2024, 4, 30, 23, 30, 0, 0)},
        {"2024-02-29T00:00:00.000Z", utc(2024, 2, 29, 0, 0, 0, 0)},
        // Forms Qt's own ISO reader would take, and plain nonsense:
        {"2024-05-01T12:30:15Z", std::nullopt},
        {"2024-05-01T12:30:15.250", std::nullopt},
        {"2024-05-01T12:30:15,250Z", std::nullopt},
        {"2024-05-01 12:30:15.250Z", std::nullopt},
        {"2024-05-01T12:30:15.Z", std::nullopt},
        {"2024-05-01T12:30:15.250+0200", std::nullopt},
        {"2024-05-01T12:30:15.250+02", std::nullopt},
        {"2024-05-01T12:30:15.250z", std::nullopt},
        {"2024-05-01T12:30:15.250Z ", std::nullopt},
        {"2023-02-29T00:00:00.000Z", std::nullopt},
        {"2024-13-01T00:00:00.000Z", std::nullopt},
        {"2024-05-01T24:00:00.000Z", std::nullopt},
        {"2024-05-01T12:60:00.000Z", std::nullopt},
        {"2024-05-01T12:00:00.000+24:00", std::nullopt},
        {"+024-05-01T12:00:00.000Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto parsed = InternetDateTime::parseWithFractionalSeconds(QString::fromUtf8(row.text));
        // `ASSERT_EQ` ends the whole test at the first mismatch, so `*row.expected` is never
        // dereferenced when it is empty.
        ASSERT_EQ(parsed.has_value(), row.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *row.expected);
            // Comparing epoch milliseconds as well pins the exact millisecond and not only equal
            // instants.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), row.expected->toMSecsSinceEpoch());
        }
    }
}

TEST(InternetDateTimeTests, DistantPastIsTheStartOfYearOne)
{
    const QDateTime past = InternetDateTime::distantPast();
    ASSERT_TRUE(past.isValid());
    // Converting to UTC before formatting yields the "Z" form for comparison.
    EXPECT_EQ(past.toUTC().toString(Qt::ISODate), QStringLiteral("0001-01-01T00:00:00Z"));
}
