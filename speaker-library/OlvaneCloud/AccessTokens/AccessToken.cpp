/*
 * Reads an access token's subject and expiry from its payload and keeps the original text. The
 * header and signature pieces are split off but never read.
 */
#include "OlvaneCloud/AccessTokens/AccessToken.h"

#include "JSON/Coding.h"
#include "Security/Base64URL.h"

namespace {

struct Payload {
    QString sub;
    qint64 exp = 0;

    static Payload fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        return Payload{object.required<QString>("sub"), object.required<qint64>("exp")};
    }
};

} // namespace

AccessToken::AccessToken(const QString& jwt) : m_jwtRepresentation(jwt)
{
    // Only the second dot-separated piece is used, so a token with more than three pieces still
    // decodes.
    const QStringList pieces = jwt.split(u'.');
    if (pieces.size() < 2)
        throw TokenDecodeError();

    // Base64url without padding in, standard padded base64 for a strict decoder.
    QString payloadText = pieces[1];
    payloadText.replace(u'-', u'+').replace(u'_', u'/');
    // Pads to a multiple of four: a 22-character payload gets two '=' signs and a 23-character one
    // gets one.
    while (payloadText.size() % 4 != 0)
        payloadText += u'=';
    const auto bytes = Security::strictBase64Decoded(payloadText);
    if (!bytes)
        throw TokenDecodeError();

    const auto payload = JSON::decode<Payload>(*bytes);
    m_olvaneID = OlvaneCloud::Types::OlvaneID{payload.sub};
    m_expiration = QDateTime::fromSecsSinceEpoch(payload.exp, Qt::UTC);
}
