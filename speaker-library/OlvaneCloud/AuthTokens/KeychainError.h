#pragma once

// A keychain call that did not succeed, with the call's status.

#include "Core/Error.h"
#include "Security/Keychain.h"

class KeychainError : public Core::Error {
public:
    explicit KeychainError(Security::KeychainStatus rawValue) : m_rawValue(rawValue) {}

    Security::KeychainStatus rawValue() const { return m_rawValue; }
    // The numeric error code: the status.
    int code() const { return m_rawValue; }

    QString typeName() const override { return QStringLiteral("KeychainError"); }
    // The keychain's message for the status, else the status in decimal digits.
    QString description() const override;

private:
    Security::KeychainStatus m_rawValue;
};
