/*
 * Turns optional user information into the text the account views show. An unset or
 * default-constructed profile counts as unknown, names are preferred over the phone number, and a
 * phone number is rewritten in international form when the formatter can decompose it. The helpers
 * are free functions that share only the file's lazily made logger.
 */
#include "AccountDisplay.h"

#include "Core/Constants.h"
#include "Shared/PhoneNumberFormatter.h"
#include "logging/LoggingManager.h"

#include <QStringList>

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QStringLiteral(".AccountWindowController"));
    return instance;
}

} // namespace

std::optional<OlvaneCloud::Types::UserInfo> knownUserInfo(const std::optional<OlvaneCloud::Types::UserInfo>& userInfo)
{
    // A value equal to a default-constructed UserInfo counts as unknown, so subscribers see the
    // same nullopt for "no value yet" and for the empty profile.
    if (!userInfo || *userInfo == OlvaneCloud::Types::UserInfo())
        return std::nullopt;
    return userInfo;
}

QString formatPhoneNumber(const QString& phoneNumber)
{
    const auto decomposed = AuthUI::PhoneNumberFormatter::decomposePhoneNumber(phoneNumber);
    if (!decomposed)
        return phoneNumber;
    NLOG_DEBUG(logger(), QStringLiteral("Decomposed: region %1, country code %2").arg(decomposed->region).arg(decomposed->countryCode));
    // For a decomposition with country code 1 and national number "(201) 555-0123" this gives "+1
    // (201) 555-0123"; the region only reaches the log.
    return u'+' + QString::number(decomposed->countryCode) + u' ' + decomposed->nationalNumber;
}

QString environmentTitle(UserSessionEnvironment environment)
{
    QString name = rawValue(environment);
    // Guards the empty name, where indexing [0] would be out of range. Only the first character
    // changes, so a raw value such as "production" becomes "Production".
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

QString accountDisplayName(const std::optional<OlvaneCloud::Types::UserInfo>& userInfo)
{
    if (!userInfo)
        return QStringLiteral("\u2014");
    QStringList parts;
    // Absent names are skipped, so a lone first name is returned without a trailing blank.
    for (const auto& part : {userInfo->firstName, userInfo->lastName}) {
        if (part)
            parts.append(*part);
    }
    if (!parts.isEmpty())
        return parts.join(u' ');
    return formatPhoneNumber(userInfo->phoneNumber.rawValue);
}
