// The requester's header includes this one where the nested type is needed; the
// guard sits below the parent include so that either may be included first.
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#ifndef NODRA_OLVANECLOUD_REQUESTER_ENDPOINT_H
#define NODRA_OLVANECLOUD_REQUESTER_ENDPOINT_H

#include <QByteArray>
#include <QList>
#include <QString>

// One resource of the cloud API, with the identifiers its path carries.
class OlvaneCloudRequester::Endpoint {
public:
    enum class Case {
        sendVerificationCode,
        confirmVerificationCode,
        newToken,
        updateTokens,
        migrateAuth,
        userInfo,
        deleteAccount,
        userPreferences,
        places,
        createPlace,
        deletePlace,
        updateRoomPositions,
        createRoom,
        deleteRoom,
        updateRoom,
        placeNodra,
        removeNodra,
        bondingStart,
        bondingEnd,
        bonding,
        startDebugSession,
        appLogs,
        uploadCrashReport,
        uploadLogs,
        nodraRPC,
    };

    static Endpoint sendVerificationCode() { return Endpoint(Case::sendVerificationCode); }
    static Endpoint confirmVerificationCode() { return Endpoint(Case::confirmVerificationCode); }
    static Endpoint newToken() { return Endpoint(Case::newToken); }
    static Endpoint updateTokens() { return Endpoint(Case::updateTokens); }
    static Endpoint migrateAuth() { return Endpoint(Case::migrateAuth); }
    static Endpoint userInfo() { return Endpoint(Case::userInfo); }
    static Endpoint deleteAccount() { return Endpoint(Case::deleteAccount); }
    static Endpoint userPreferences() { return Endpoint(Case::userPreferences); }
    static Endpoint places() { return Endpoint(Case::places); }
    static Endpoint createPlace() { return Endpoint(Case::createPlace); }
    static Endpoint deletePlace(QString placeID);
    static Endpoint updateRoomPositions(QString placeID);
    static Endpoint createRoom(QString placeID);
    static Endpoint deleteRoom(QString placeID, QString roomID);
    static Endpoint updateRoom(QString placeID, QString roomID);
    static Endpoint placeNodra(QString placeID, QString roomID);
    static Endpoint removeNodra(QString placeID, QString roomID, QString serialNumber);
    static Endpoint bondingStart() { return Endpoint(Case::bondingStart); }
    static Endpoint bondingEnd() { return Endpoint(Case::bondingEnd); }
    static Endpoint bonding(QString serialNumber);
    static Endpoint startDebugSession() { return Endpoint(Case::startDebugSession); }
    static Endpoint appLogs() { return Endpoint(Case::appLogs); }
    static Endpoint uploadCrashReport() { return Endpoint(Case::uploadCrashReport); }
    static Endpoint uploadLogs() { return Endpoint(Case::uploadLogs); }
    static Endpoint nodraRPC(QString serialNumber);

    Case kind() const { return m_case; }
    // The identifiers in path order.
    const QList<QString>& identifiers() const { return m_identifiers; }

    // The path with the identifiers inserted as they are: "/places/p1/rooms/r1".
    QString path() const;

    // The path as it goes on the wire. Each identifier becomes exactly one path
    // segment, percent-encoded ("/", "?", "#" and "%" included), so an identifier
    // from outside cannot point the request at another resource. Throws
    // InternalError::invalidURL for an identifier that is empty, "." or "..".
    QByteArray encodedPath() const;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;

private:
    explicit Endpoint(Case endpointCase, QList<QString> identifiers = {})
        : m_case(endpointCase), m_identifiers(std::move(identifiers))
    {
    }

    // The path's pieces: fixed texts, with an identifier between each two.
    QList<QString> fixedPieces() const;

    Case m_case;
    QList<QString> m_identifiers;
};

#endif // NODRA_OLVANECLOUD_REQUESTER_ENDPOINT_H
