#pragma once

// The result of the JSON-RPC method "call": the D-Bus reply. Only ever decoded;
// "sender", "signature" and "body" are required, "interface" and "member" optional
// (null counts as absent), other members are ignored.

#include "JSON/Coding.h"

#include <QString>

#include <optional>

namespace DBus {

template <typename Body>
struct Response {
    QString sender;
    std::optional<QString> interface;
    std::optional<QString> member;
    QString signature;
    Body body;

    static Response fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        QString sender = object.required<QString>("sender");
        std::optional<QString> interface = object.optional<QString>("interface");
        std::optional<QString> member = object.optional<QString>("member");
        QString signature = object.required<QString>("signature");
        return Response { std::move(sender), std::move(interface), std::move(member),
                          std::move(signature), object.required<Body>("body") };
    }
};

} // namespace DBus
