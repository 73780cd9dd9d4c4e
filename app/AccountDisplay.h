#pragma once

#include "OlvaneCloud/Types/UserInfo.h"
#include "Session/User/UserSessionEnvironment.h"

#include <QString>

#include <optional>

// How the account views show an account.

// The user information as the account views take it: the account model's empty
// profile (what it publishes before the cloud's arrives, and after a sign-out) is none.
std::optional<OlvaneCloud::Types::UserInfo> knownUserInfo(const std::optional<OlvaneCloud::Types::UserInfo>& userInfo);

// "+", the country code, a blank and the national number ("+1 (201) 555-0123"); the
// text as it is when it is no complete international number.
QString formatPhoneNumber(const QString& phoneNumber);

// The environment's name with its first letter in upper case ("Production").
QString environmentTitle(UserSessionEnvironment environment);

// The user's first and last names, those present, joined by a blank; the formatted
// phone number when neither is present; an em dash without user information.
QString accountDisplayName(const std::optional<OlvaneCloud::Types::UserInfo>& userInfo);
