#pragma once

// The params of the JSON-RPC method "call": one D-Bus method call on the speaker's
// bus. Only ever encoded; every member is written, also an empty signature.

#include "JSON/Coding.h"

#include <QString>

namespace DBus {

template <typename Body>
struct Request {
    QString destination;
    QString path;
    QString interface;
    QString method;
    QString signature;
    Body body;

    JSON::Value toJSON() const
    {
        return JSON::ObjectWriter()
            .required("destination", destination)
            .required("path", path)
            .required("interface", interface)
            .required("method", method)
            .required("signature", signature)
            .required("body", body)
            .take();
    }
};

} // namespace DBus
