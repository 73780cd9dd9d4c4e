/*
 * Wraps the libphonenumber singleton behind Qt strings. Each operation fetches PhoneNumberUtil's
 * single instance, converts texts with toStdString and fromStdString, and turns a failing status
 * or an empty output into none, plus an error text when one is asked for. parse is the shared step
 * that internationalDisplayForm builds on. prepareInBackground only fetches the instance on a pool
 * thread, so that the library is first built off the caller's thread.
 */
#include "Shared/PhoneNumberLibrary.h"

#include <QThreadPool>

#include <phonenumbers/phonenumberutil.h>

#include <mutex>

namespace AuthUI::PhoneNumberLibrary {

namespace {

using i18n::phonenumbers::PhoneNumberUtil;

PhoneNumberUtil& utility()
{
    // GetInstance returns a process-wide instance created on the first call; this code only
    // borrows it and never owns it.
    return *PhoneNumberUtil::GetInstance();
}

QString parsingErrorText(PhoneNumberUtil::ErrorType error)
{
    // Each status maps to a fixed text that holds no part of the input; any status not listed
    // falls through to the generic text below.
    switch (error) {
    case PhoneNumberUtil::NO_PARSING_ERROR:
        return QStringLiteral("no error");
    case PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR:
        return QStringLiteral("The number has an invalid country code");
    case PhoneNumberUtil::NOT_A_NUMBER:
        return QStringLiteral("The text is not a phone number");
    case PhoneNumberUtil::TOO_SHORT_AFTER_IDD:
        return QStringLiteral("The number is too short after the international prefix");
    case PhoneNumberUtil::TOO_SHORT_NSN:
        return QStringLiteral("The number is too short");
    case PhoneNumberUtil::TOO_LONG_NSN:
        return QStringLiteral("The number is too long");
    }
    return QStringLiteral("The number could not be parsed");
}

void setError(QString* error, QString text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

void prepareInBackground()
{
    static std::once_flag started;
    // call_once starts at most one pool task, even when several threads call at once. The task
    // discards the reference, because only the first GetInstance call does the set-up.
    std::call_once(started, [] { QThreadPool::globalInstance()->start([] { utility(); }); });
}

std::optional<ParsedNumber> parse(const QString& text, const QString& defaultRegion, QString* error)
{
    i18n::phonenumbers::PhoneNumber number;
    // toStdString hands the library UTF-8, and "ZZ" as the default region makes the library
    // require a leading "+" and a country code.
    const auto status = utility().Parse(text.toStdString(), defaultRegion.toStdString(), &number);
    if (status != PhoneNumberUtil::NO_PARSING_ERROR) {
        setError(error, parsingErrorText(status));
        return std::nullopt;
    }
    ParsedNumber parsed;
    parsed.countryCode = number.country_code();
    std::string region;
    utility().GetRegionCodeForNumber(number, &region);
    // The library reports "ZZ" for a number it cannot place, and that is left as an empty
    // regionCode.
    if (region != "ZZ")
        parsed.regionCode = QString::fromStdString(region);
    parsed.isValid = utility().IsValidNumber(number);
    std::string significant; // appended to, so a fresh string
    utility().GetNationalSignificantNumber(number, &significant);
    parsed.nationalSignificantNumber = QString::fromStdString(significant);
    std::string formatted;
    utility().Format(number, PhoneNumberUtil::NATIONAL, &formatted);
    parsed.nationalFormat = QString::fromStdString(formatted);
    utility().Format(number, PhoneNumberUtil::E164, &formatted);
    parsed.e164Format = QString::fromStdString(formatted);
    return parsed;
}

std::optional<QString> exampleNationalNumber(const QString& regionCode, QString* error)
{
    i18n::phonenumbers::PhoneNumber number;
    if (!utility().GetExampleNumber(regionCode.toStdString(), &number)) {
        setError(error, QStringLiteral("No example number for the region \"%1\"").arg(regionCode));
        return std::nullopt;
    }
    std::string formatted;
    utility().Format(number, PhoneNumberUtil::NATIONAL, &formatted);
    if (formatted.empty()) {
        setError(error, QStringLiteral("The example number of the region \"%1\" has no national format")
                            .arg(regionCode));
        return std::nullopt;
    }
    return QString::fromStdString(formatted);
}

std::optional<int> countryCode(const QString& regionCode)
{
    // The library answers 0 for a region it does not know, which becomes none.
    const int code = utility().GetCountryCodeForRegion(regionCode.toStdString());
    if (code == 0)
        return std::nullopt;
    return code;
}

std::optional<QString> internationalDisplayForm(const QString& text, QString* error)
{
    // With "ZZ" as the region, any text without a leading "+" and country code fails here.
    const auto parsed = parse(text, QStringLiteral("ZZ"), error);
    if (!parsed)
        return std::nullopt;
    if (parsed->nationalFormat.isEmpty()) {
        setError(error, QStringLiteral("The number has no national format"));
        return std::nullopt;
    }
    // For example, code 1 with the national format "(201) 555-0123" gives "+1 (201) 555-0123".
    return u'+' + QString::number(parsed->countryCode) + u' ' + parsed->nationalFormat;
}

} // namespace AuthUI::PhoneNumberLibrary
