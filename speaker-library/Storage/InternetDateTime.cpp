#include "Storage/InternetDateTime.h"

#include <QDate>
#include <QTime>

namespace InternetDateTime {

namespace {

// The number written by count digits at offset, or -1 when one is no digit.
int digits(QStringView text, qsizetype offset, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[offset + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

// Written out by hand: Qt's ISO reader also takes texts this form does not allow
// (no fraction, no zone, a comma for the point), and this is called for every
// speaker of every place tree.
std::optional<QDateTime> parseWithFractionalSeconds(QStringView text)
{
    // "yyyy-MM-ddTHH:mm:ss." is 20 characters; then at least one digit and a zone.
    if (text.size() < 22)
        return std::nullopt;
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':'
        || text[19] != u'.')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;

    qsizetype index = 20;
    int milliseconds = 0;
    int fractionDigits = 0;
    while (index < text.size() && text[index] >= u'0' && text[index] <= u'9') {
        if (fractionDigits < 3)
            milliseconds = milliseconds * 10 + (text[index].unicode() - u'0');
        ++fractionDigits;
        ++index;
    }
    if (fractionDigits == 0)
        return std::nullopt;
    for (int i = fractionDigits; i < 3; ++i)
        milliseconds *= 10;

    int offsetSeconds = 0;
    const QStringView zone = text.mid(index);
    if (zone == u"Z") {
        // UTC
    } else if (zone.size() == 6 && (zone[0] == u'+' || zone[0] == u'-') && zone[3] == u':') {
        const int offsetHours = digits(zone, 1, 2);
        const int offsetMinutes = digits(zone, 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (zone[0] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace InternetDateTime
