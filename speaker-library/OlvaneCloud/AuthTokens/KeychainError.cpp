/*
 * Describes a failed keychain status by its message, else its number.
 */
#include "OlvaneCloud/AuthTokens/KeychainError.h"

QString KeychainError::description() const
{
    return Security::Keychain::message(m_rawValue).value_or(QString::number(m_rawValue));
}
