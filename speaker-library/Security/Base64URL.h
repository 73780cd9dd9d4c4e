#pragma once

// Base64 forms of the token formats: base64url without padding (RFC 4648 section
// 5, as JSON Web Signatures use it) and a strict decoder of standard, padded base64.

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace Security {

// Base64url of `bytes`, without "=" padding.
QString base64URLEncoded(const QByteArray& bytes);

// Decodes standard base64 with its padding. None for anything else: a length that
// is not a multiple of 4, a character outside the alphabet (line breaks and blanks
// included), "=" anywhere but in the last two places.
std::optional<QByteArray> strictBase64Decoded(QStringView text);
// The same for text held as bytes.
std::optional<QByteArray> strictBase64Decoded(const QByteArray& text);

} // namespace Security
