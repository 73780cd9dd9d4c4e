/*
 * Gives each error case its own name as its description; a value outside the four cases falls
 * through the switch to the type name.
 */
#include "OlvaneCloud/AuthTokens/AuthTokenError.h"

QString AuthTokenError::description() const
{
    switch (m_case) {
    case Case::issuerAlreadyConfirmed:
        return QStringLiteral("issuerAlreadyConfirmed");
    case Case::identifierSerializationError:
        return QStringLiteral("identifierSerializationError");
    case Case::internalError:
        return QStringLiteral("internalError");
    case Case::signingError:
        return QStringLiteral("signingError");
    }
    return typeName();
}
