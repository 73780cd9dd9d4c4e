#pragma once

// Failure of a key or cipher operation: a key of the wrong size or not on the
// curve, a sealed box too short to be one or that does not authenticate, or a
// failure inside the crypto library.

#include "Core/Error.h"

namespace Security {

class CryptoError : public Core::Error {
public:
    enum class Case {
        incorrectKeySize,
        invalidKey,
        underlyingFailure,
        incorrectParameterSize,
        authenticationFailure,
    };

    explicit CryptoError(Case errorCase, QString detail = {});

    Case errorCase() const { return m_case; }
    QString typeName() const override { return QStringLiteral("CryptoError"); }
    QString description() const override;

private:
    Case m_case;
    QString m_detail;
};

} // namespace Security
