#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"
#include "OlvaneCloud/Types/OlvaneID.h"
#include "OlvaneCloud/Types/PhoneNumber.h"

#include <optional>

namespace OlvaneCloud::Types {

// The user's profile as the cloud keeps it ("userInfo.json").
struct UserInfo {
    OlvaneID olvaneID{};                // "olvane_id"
    QString createdAt{};                // "created_at", the cloud's text
    std::optional<QString> firstName{}; // "first_name"
    std::optional<QString> lastName{};  // "last_name"
    PhoneNumber phoneNumber{};          // "phone"
    std::optional<QString> email{};     // "email"

    static UserInfo fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // Unchanged: the profile's phone number is logged as it is.
    UserInfo redacted() const { return *this; }
    QString description() const;
    bool operator==(const UserInfo&) const = default;
};

size_t qHash(const UserInfo& info, size_t seed = 0);

} // namespace OlvaneCloud::Types
