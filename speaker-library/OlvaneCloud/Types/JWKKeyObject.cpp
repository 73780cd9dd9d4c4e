/*
 * Codes a public key as a JSON object with six string members. Each is read with
 * required<QString>, none as optional.
 */
#include "OlvaneCloud/Types/JWKKeyObject.h"

namespace OlvaneCloud::Types {

JWKKeyObject JWKKeyObject::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return JWKKeyObject{
        object.required<QString>("alg"), object.required<QString>("use"),
        object.required<QString>("kty"), object.required<QString>("crv"),
        object.required<QString>("x"),   object.required<QString>("y"),
    };
}

JSON::Value JWKKeyObject::toJSON() const
{
    return JSON::ObjectWriter()
        .required("alg", alg)
        .required("use", use)
        .required("kty", kty)
        .required("crv", crv)
        .required("x", x)
        .required("y", y)
        .take();
}

// All six fields, the coordinates included, appear in the description and so in log lines.
QString JWKKeyObject::description() const
{
    return TextForm::Record("JWKKeyObject")
        .field("alg", alg)
        .field("use", use)
        .field("kty", kty)
        .field("crv", crv)
        .field("x", x)
        .field("y", y)
        .text();
}

} // namespace OlvaneCloud::Types
