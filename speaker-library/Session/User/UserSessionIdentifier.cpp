/*
 * Makes random account identifiers from a fresh UUID, braces dropped, upper-cased.
 */
#include "Session/User/UserSessionIdentifier.h"

#include <QUuid>

UserSessionIdentifier UserSessionIdentifier::makeRandom()
{
    return UserSessionIdentifier(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}
