#pragma once

#include <QString>

#include <optional>

namespace AuthUI {

// The few operations of the phone-number library that sign-in uses, with texts in
// and out. Failures come back as none, with the reason in `error` when one is
// asked for (the reason never holds the number itself).
namespace PhoneNumberLibrary {

// Starts the library's one-time set-up (reading its data for every region) on a
// thread of the global pool, once per process, so that the first call on the main
// thread finds it done or waits only for its rest.
void prepareInBackground();

// A number parsed by the library.
struct ParsedNumber {
    int countryCode = 0;
    // The region the number belongs to; empty when the library knows none.
    QString regionCode;
    bool isValid = false;
    // The digits after the country code, without any national (trunk) prefix.
    QString nationalSignificantNumber;
    QString nationalFormat;
    QString e164Format;
};

// Parses `text` as a number of `defaultRegion` ("ZZ": the text must start with "+"
// and a country code).
std::optional<ParsedNumber> parse(const QString& text, const QString& defaultRegion,
                                  QString* error = nullptr);

// The national format of the library's example number for the region.
std::optional<QString> exampleNationalNumber(const QString& regionCode, QString* error = nullptr);

// The country calling code of the region; none for a region the library does not know.
std::optional<int> countryCode(const QString& regionCode);

// "+", the country code, a blank and the national format; none when the text does
// not parse as a number with its own country code.
std::optional<QString> internationalDisplayForm(const QString& text, QString* error = nullptr);

} // namespace PhoneNumberLibrary

} // namespace AuthUI
