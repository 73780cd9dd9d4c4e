#pragma once

#include "JSON/Coding.h"
#include "ValueTypes/TextForm.h"

namespace OlvaneCloud::Types {

// A public key in JSON Web Key form, sent as the client's public key. Coding only:
// no equality, no redacted copy.
struct JWKKeyObject {
    QString alg{}; // "ES256"
    QString use{}; // "sig"
    QString kty{}; // "EC"
    QString crv{}; // "P-256"
    QString x{};   // base64url, no padding
    QString y{};

    static JWKKeyObject fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The key in log lines; a public key hides nothing.
    QString description() const;
};

} // namespace OlvaneCloud::Types
