#pragma once

// Failure of a key operation: a key of the wrong size or not on the curve, or a
// failure inside the crypto library.

#include "Core/Error.h"

namespace Security {

class CryptoError : public Core::Error {
public:
    enum class Case { incorrectKeySize, invalidKey, underlyingFailure };

    explicit CryptoError(Case errorCase, QString detail = {});

    Case errorCase() const { return m_case; }
    QString typeName() const override { return QStringLiteral("CryptoError"); }
    QString description() const override;

private:
    Case m_case;
    QString m_detail;
};

} // namespace Security
