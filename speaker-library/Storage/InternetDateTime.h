#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// The cloud's time stamps: the internet date-and-time form with a fraction of a
// second, "2024-05-01T12:30:00.250Z" or "2024-05-01T14:30:00.250+02:00".
namespace InternetDateTime {

// The instant the text denotes (in UTC, to the millisecond; further digits of
// the fraction are dropped), or nothing for any other form, a text without a
// fraction included.
std::optional<QDateTime> parseWithFractionalSeconds(QStringView text);

// The start of year 1, 0001-01-01T00:00:00Z: the time of "never seen".
QDateTime distantPast();

} // namespace InternetDateTime
