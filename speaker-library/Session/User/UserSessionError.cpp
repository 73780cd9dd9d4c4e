/*
 * Gives each case of the user session's error a fixed description key, falling back to the type
 * name for a value outside the three cases.
 */
#include "Session/User/UserSessionError.h"

QString UserSessionError::description() const
{
    switch (m_case) {
    case Case::missingTokens:
        return QStringLiteral("UserSession.Error.missingTokens");
    case Case::unknownAccountInfoVersion:
        return QStringLiteral("UserSession.Error.unknownAccountInfoVersion");
    case Case::internalInconsistency:
        return QStringLiteral("UserSession.Error.internalInconsistency");
    }
    return typeName();
}
