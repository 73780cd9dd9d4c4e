/*
 * Builds the endpoints that carry identifiers and turns any endpoint into its request path. Each
 * case maps to a list of fixed pieces, one more than its identifiers, and path and encodedPath
 * interleave the two: the first piece, then each identifier followed by the next piece. The
 * factories here only fix the case and the order of the identifiers, which must match the gaps
 * that fixedPieces leaves for that case.
 */
#include "OlvaneCloud/Requester/Endpoint.h"

#include "OlvaneCloud/Requester/InternalError.h"

#include <QUrl>

using Endpoint = OlvaneCloudRequester::Endpoint;

// Identifiers are taken by value and moved into the endpoint's list, in the order the path uses
// them.
Endpoint Endpoint::deletePlace(QString placeID)
{
    return Endpoint(Case::deletePlace, {std::move(placeID)});
}

Endpoint Endpoint::updateRoomPositions(QString placeID)
{
    return Endpoint(Case::updateRoomPositions, {std::move(placeID)});
}

Endpoint Endpoint::createRoom(QString placeID)
{
    return Endpoint(Case::createRoom, {std::move(placeID)});
}

Endpoint Endpoint::deleteRoom(QString placeID, QString roomID)
{
    return Endpoint(Case::deleteRoom, {std::move(placeID), std::move(roomID)});
}

Endpoint Endpoint::updateRoom(QString placeID, QString roomID)
{
    return Endpoint(Case::updateRoom, {std::move(placeID), std::move(roomID)});
}

Endpoint Endpoint::placeNodra(QString placeID, QString roomID)
{
    return Endpoint(Case::placeNodra, {std::move(placeID), std::move(roomID)});
}

// Three identifiers fill the gaps between four pieces; the last piece is empty, so the serial
// number ends the path.
Endpoint Endpoint::removeNodra(QString placeID, QString roomID, QString serialNumber)
{
    return Endpoint(Case::removeNodra,
                    {std::move(placeID), std::move(roomID), std::move(serialNumber)});
}

Endpoint Endpoint::bonding(QString serialNumber)
{
    return Endpoint(Case::bonding, {std::move(serialNumber)});
}

Endpoint Endpoint::nodraRPC(QString serialNumber)
{
    return Endpoint(Case::nodraRPC, {std::move(serialNumber)});
}

// A trailing empty piece lets a path end with an identifier; where the last piece has text, fixed
// text follows the last identifier, as "/rooms_positions" does.
QList<QString> Endpoint::fixedPieces() const
{
    switch (m_case) {
    case Case::sendVerificationCode:
        return {QStringLiteral("/user/login/send_verification_code")};
    case Case::confirmVerificationCode:
        return {QStringLiteral("/user/login/confirm")};
    case Case::newToken:
        return {QStringLiteral("/v1/user/login/new_token")};
    case Case::updateTokens:
        return {QStringLiteral("/user/login/new_tokens")};
    case Case::migrateAuth:
        return {QStringLiteral("/v1/user/login/new_tokens")};
    case Case::userInfo:
        return {QStringLiteral("/user/info")};
    case Case::deleteAccount:
        return {QStringLiteral("/v1/user")};
    case Case::userPreferences:
        return {QStringLiteral("/v1/user/preferences")};
    // Listing places and creating one share a path; the two differ only in their case.
    case Case::places:
    case Case::createPlace:
        return {QStringLiteral("/places")};
    case Case::deletePlace:
        return {QStringLiteral("/places/"), QString()};
    case Case::updateRoomPositions:
        return {QStringLiteral("/places/"), QStringLiteral("/rooms_positions")};
    case Case::createRoom:
        return {QStringLiteral("/places/"), QStringLiteral("/rooms")};
    case Case::deleteRoom:
    case Case::updateRoom:
        return {QStringLiteral("/places/"), QStringLiteral("/rooms/"), QString()};
    case Case::placeNodra:
        return {QStringLiteral("/places/"), QStringLiteral("/rooms/"), QStringLiteral("/nodras")};
    case Case::removeNodra:
        return {QStringLiteral("/places/"), QStringLiteral("/rooms/"), QStringLiteral("/nodras/"),
                QString()};
    case Case::bondingStart:
        return {QStringLiteral("/bonding/start")};
    case Case::bondingEnd:
        return {QStringLiteral("/bonding/end")};
    case Case::bonding:
        return {QStringLiteral("/bonding/"), QString()};
    case Case::startDebugSession:
        return {QStringLiteral("/v1/diagnostic/start_debug_session")};
    case Case::appLogs:
        return {QStringLiteral("/v1/diagnostic/app_logs")};
    case Case::uploadCrashReport:
        return {QStringLiteral("/v1/ios/mobile-crash-reports")};
    case Case::uploadLogs:
        return {QStringLiteral("/v1/ios/logs")};
    case Case::nodraRPC:
        return {QStringLiteral("/v1/nodras/"), QStringLiteral("/rpc")};
    }
    // Every case returns above; only a value outside the enum gets here.
    Q_UNREACHABLE();
}

// For removeNodra("p1", "r1", "S9") the pieces are "/places/", "/rooms/", "/nodras/" and "",
// giving "/places/p1/rooms/r1/nodras/S9"; identifiers are not escaped here.
QString Endpoint::path() const
{
    const QList<QString> pieces = fixedPieces();
    Q_ASSERT(pieces.size() == m_identifiers.size() + 1);
    QString path = pieces.first();
    for (qsizetype index = 0; index < m_identifiers.size(); ++index)
        path += m_identifiers[index] + pieces[index + 1];
    return path;
}

// The fixed pieces are plain ASCII, so toLatin1 keeps them as they are, while each identifier is
// checked and escaped on its own: a room ID "a/b" becomes "a%2Fb", one segment instead of two.
QByteArray Endpoint::encodedPath() const
{
    const QList<QString> pieces = fixedPieces();
    Q_ASSERT(pieces.size() == m_identifiers.size() + 1);
    QByteArray path = pieces.first().toLatin1();
    for (qsizetype index = 0; index < m_identifiers.size(); ++index) {
        const QString& identifier = m_identifiers[index];
        // A dot segment would be resolved away by the URL and reach another resource.
        if (identifier.isEmpty() || identifier == u"." || identifier == u"..")
            throw InternalError::invalidURL();
        // Everything but the unreserved characters is escaped.
        path += QUrl::toPercentEncoding(identifier) + pieces[index + 1].toLatin1();
    }
    return path;
}
