#pragma once

// Failures of the device key and its auth tokens. Cases compare by case alone.

#include "Core/Error.h"

class AuthTokenError : public Core::Error {
public:
    enum class Case { issuerAlreadyConfirmed, identifierSerializationError, internalError, signingError };

    explicit AuthTokenError(Case errorCase) : m_case(errorCase) {}

    Case errorCase() const { return m_case; }
    QString typeName() const override { return QStringLiteral("AuthTokenError"); }
    // The case's name.
    QString description() const override;

    friend bool operator==(const AuthTokenError& a, const AuthTokenError& b)
    {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};
