#pragma once

#include "JSON/Coding.h"
#include "OlvaneCloud/Types/OlvaneID.h"
#include "Session/User/UserSessionEnvironment.h"
#include "Session/User/UserSessionIdentifier.h"

#include <QString>

// The content of an account's "account.json": which cloud session the account
// belongs to, the user's cloud identifier, the environment and the kind of
// credentials. Written once, when the account is made; read at every launch.
struct AccountInfo {
    // The kind of credentials: v1, a cloud token set in the keychain; v2, a device
    // signing key bound to the session.
    enum class FormatVersion { v1 = 1, v2 = 2 };

    static constexpr const char* fileName = "account.json";

    FormatVersion formatVersion = FormatVersion::v2;
    UserSessionIdentifier sessionIdentifier;
    OlvaneCloud::Types::OlvaneID olvaneID;
    UserSessionEnvironment environment = UserSessionEnvironment::production;

    // All four keys required; others ignored. A format version other than 1 or 2, or
    // an environment text not listed, fails with JSON::DecodingError.
    static AccountInfo fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;

    // Reads "account.json" in the folder: Core::FileError when it cannot be read,
    // JSON::DecodingError when it does not decode.
    static AccountInfo read(const QString& directory);
    // Writes "account.json" into the folder, pretty-printed with sorted keys,
    // atomically (Core::FileError on failure).
    void write(const QString& directory) const;

    bool operator==(const AccountInfo&) const = default;
};
