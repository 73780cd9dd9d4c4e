#pragma once

#include "Core/Error.h"

// The user session's own failures. Every other failure of its initialisers is the
// failing operation's error, passed on unchanged.
class UserSessionError : public Core::Error {
public:
    enum class Case {
        // The legacy import found no token set to move.
        missingTokens,
        // Declared for completeness; an unknown format version already fails to decode.
        unknownAccountInfoVersion,
        // No account folder can be formed (no Documents folder, no bundle identifier,
        // or an identifier that is not one plain path component), or "account.json"
        // names another session than the account being restored.
        internalInconsistency,
    };

    explicit UserSessionError(Case errorCase) : m_case(errorCase) {}
    Case errorCase() const { return m_case; }

    QString typeName() const override { return QStringLiteral("Error"); }
    QString description() const override;
    friend bool operator==(const UserSessionError& a, const UserSessionError& b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};
