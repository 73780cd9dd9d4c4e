/*
 * Converts the user's profile between JSON and a UserInfo struct, and gives it a description and a
 * hash.
 */
#include "OlvaneCloud/Types/UserInfo.h"

namespace OlvaneCloud::Types {

UserInfo UserInfo::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // olvane_id, created_at and phone are required, read as the OlvaneID, QString and PhoneNumber
    // types. The names and email may be absent and then stay empty optionals.
    return UserInfo{
        object.required<OlvaneID>("olvane_id"),
        object.required<QString>("created_at"),
        object.optional<QString>("first_name"),
        object.optional<QString>("last_name"),
        object.required<PhoneNumber>("phone"),
        object.optional<QString>("email"),
    };
}

JSON::Value UserInfo::toJSON() const
{
    return JSON::ObjectWriter()
        .required("olvane_id", olvaneID)
        .required("created_at", createdAt)
        .optional("first_name", firstName)
        .optional("last_name", lastName)
        .required("phone", phoneNumber)
        .optional("email", email)
        .take();
}

QString UserInfo::description() const
{
    return TextForm::Record("UserInfo")
        .field("olvaneID", olvaneID)
        .field("createdAt", createdAt)
        .field("firstName", firstName)
        .field("lastName", lastName)
        .field("phoneNumber", phoneNumber)
        .field("email", email)
        .text();
}

size_t qHash(const UserInfo& info, size_t seed)
{
    // Hashes every member, the same set the defaulted operator== compares, so equal profiles hash
    // equally.
    return Hasher(seed)
        .add(info.olvaneID)
        .add(info.createdAt)
        .add(info.firstName)
        .add(info.lastName)
        .add(info.phoneNumber)
        .add(info.email)
        .result();
}

} // namespace OlvaneCloud::Types
