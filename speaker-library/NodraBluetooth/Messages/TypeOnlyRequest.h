/*
 * Defines requests whose only payload is their type text, coded as a JSON object with the one key
 * "req", and six kinds that give each request its type text and record name. The template reads
 * both constants from Kind at compile time, so each alias is a distinct type with no extra state.
 * A default-made request fills req from its kind; for example, a default ScanWiFiRequest encodes
 * as {"req":"scan"}. Equality and description look only at req, and redacted() returns an
 * unchanged copy.
 */
#pragma once

#include "ValueTypes/TextForm.h"

#include "JSON/Coding.h"

#include <QString>

namespace NodraBluetooth::Messages {

// A request that carries nothing but its type text under "req". Each Kind names the
// type text and the record's name.
template <typename Kind>
struct TypeOnlyRequest {
    static constexpr const char* requestType = Kind::requestType;
    static constexpr const char* typeName = Kind::typeName;

    // Built from the Latin-1 constant for each new request; equality, description and encoding all
    // use this field rather than requestType.
    QString req = QString::fromLatin1(requestType);

    // The type text is read as it stands, not compared with requestType.
    static TypeOnlyRequest fromJSON(const JSON::Reader& reader)
    {
        return TypeOnlyRequest{reader.object().required<QString>("req")};
    }
    // Writes only "req", so the encoded object has exactly one key whatever Kind is.
    JSON::Value toJSON() const { return JSON::ObjectWriter().required("req", req).take(); }
    TypeOnlyRequest redacted() const { return *this; }
    QString description() const { return TextForm::Record(typeName).field("req", req).text(); }
    bool operator==(const TypeOnlyRequest&) const = default;
};

namespace RequestKinds {
// Each kind is an empty tag: the template reads only its two constants and never makes one.
struct SayHello {
    static constexpr const char* requestType = "hello";
    static constexpr const char* typeName = "SayHelloRequest";
};
struct DeviceToken {
    static constexpr const char* requestType = "devicetoken";
    static constexpr const char* typeName = "DeviceTokenRequest";
};
struct ScanWiFi {
    static constexpr const char* requestType = "scan";
    static constexpr const char* typeName = "ScanWiFiRequest";
};
struct RemoveAllWiFi {
    static constexpr const char* requestType = "removeall";
    static constexpr const char* typeName = "RemoveAllWiFiRequest";
};
struct FactoryReset {
    static constexpr const char* requestType = "reset";
    static constexpr const char* typeName = "FactoryResetRequest";
};
struct NodraState {
    static constexpr const char* requestType = "state";
    static constexpr const char* typeName = "NodraStateRequest";
};
} // namespace RequestKinds

using SayHelloRequest = TypeOnlyRequest<RequestKinds::SayHello>;
using DeviceTokenRequest = TypeOnlyRequest<RequestKinds::DeviceToken>;
using ScanWiFiRequest = TypeOnlyRequest<RequestKinds::ScanWiFi>;
using RemoveAllWiFiRequest = TypeOnlyRequest<RequestKinds::RemoveAllWiFi>;
using FactoryResetRequest = TypeOnlyRequest<RequestKinds::FactoryReset>;
using NodraStateRequest = TypeOnlyRequest<RequestKinds::NodraState>;

} // namespace NodraBluetooth::Messages
