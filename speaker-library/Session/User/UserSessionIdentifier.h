#pragma once

#include "JSON/Coding.h"

#include <QHash>
#include <QString>

// An account's identifier: the cloud session's identifier for an account made at
// sign-in, a new random UUID for one made from a cloud token set. It names the
// account's folder and keychain item. Coded in JSON as the bare string.
class UserSessionIdentifier {
public:
    UserSessionIdentifier() = default;
    explicit UserSessionIdentifier(QString rawValue) : m_rawValue(std::move(rawValue)) {}

    // A new random UUID in its 36-character form, upper-case hexadecimal.
    static UserSessionIdentifier makeRandom();

    const QString& rawValue() const { return m_rawValue; }

    static UserSessionIdentifier fromJSON(const JSON::Reader& reader)
    {
        return UserSessionIdentifier(reader.string());
    }
    JSON::Value toJSON() const { return JSON::Coding<QString>::encode(m_rawValue); }

    friend bool operator==(const UserSessionIdentifier&, const UserSessionIdentifier&) = default;
    friend size_t qHash(const UserSessionIdentifier& identifier, size_t seed = 0) noexcept
    {
        return qHash(identifier.m_rawValue, seed);
    }

private:
    QString m_rawValue;
};
