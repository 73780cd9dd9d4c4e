/*
 * Names each CryptoError case for its description, adding the optional detail text after it.
 */
#include "Security/CryptoError.h"

namespace Security {

CryptoError::CryptoError(Case errorCase, QString detail)
    : m_case(errorCase), m_detail(std::move(detail))
{
}

QString CryptoError::description() const
{
    QString name;
    // Each enumerator maps to its own spelled-out name.
    switch (m_case) {
    case Case::incorrectKeySize:
        name = QStringLiteral("incorrectKeySize");
        break;
    case Case::invalidKey:
        name = QStringLiteral("invalidKey");
        break;
    case Case::underlyingFailure:
        name = QStringLiteral("underlyingFailure");
        break;
    case Case::incorrectParameterSize:
        name = QStringLiteral("incorrectParameterSize");
        break;
    case Case::authenticationFailure:
        name = QStringLiteral("authenticationFailure");
        break;
    }
    // An empty detail gives just the case name; with detail "x", invalidKey reads "invalidKey
    // (x)".
    return m_detail.isEmpty() ? name : name + QStringLiteral(" (") + m_detail + u')';
}

} // namespace Security
