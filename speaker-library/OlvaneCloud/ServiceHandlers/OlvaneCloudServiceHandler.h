#pragma once

#include "OlvaneCloud/Types/BondingIntermediate.h"
#include "OlvaneCloud/Types/BondingTokenResult.h"
#include "OlvaneCloud/Types/JWKKeyObject.h"
#include "OlvaneCloud/Types/PhoneNumber.h"
#include "OlvaneCloud/Types/Place.h"
#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/PreferenceBag.h"
#include "OlvaneCloud/Types/Room.h"
#include "OlvaneCloud/Types/Session.h"
#include "OlvaneCloud/Types/Tokens.h"
#include "OlvaneCloud/Types/UserInfo.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

// The cloud's REST API as one interface: each operation is one request and one
// answer. Implemented by the HTTP service handler and stacked by decorators
// (logging, the account storage's cloud backing), which forward every call.
class OlvaneCloudServiceHandler {
public:
    using PhoneNumber = OlvaneCloud::Types::PhoneNumber;
    using JWKKeyObject = OlvaneCloud::Types::JWKKeyObject;
    using RoomPositions = QMap<QString, OlvaneCloud::Types::Room::Position>;

    virtual ~OlvaneCloudServiceHandler() = default;

    virtual QCoro::Task<void> sendVerification(PhoneNumber phoneNumber) = 0;
    // Binds the new session to the device key whose public key is given.
    virtual QCoro::Task<OlvaneCloud::Types::Session>
    confirmVerificationCode(PhoneNumber phoneNumber, QString verificationCode,
                            JWKKeyObject publicKey) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::Session> newAccessToken(QString authToken) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::Session>
    migrateAccountAuth(QString refreshToken, JWKKeyObject publicKey) = 0;
    // The older form without a device key: gives a token set.
    virtual QCoro::Task<OlvaneCloud::Types::Tokens>
    confirmVerificationCode(PhoneNumber phoneNumber, QString verificationCode) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::Tokens> updateTokens(QString refreshToken) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::UserInfo> fetchUserInfo() = 0;
    virtual QCoro::Task<void> deleteAccount(PhoneNumber phoneNumber, QString verificationCode) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::PreferenceBag> fetchPreferences() = 0;
    virtual QCoro::Task<void> updatePreferences(OlvaneCloud::Types::PreferenceBag preferences) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::Places> fetchPlaces() = 0;
    virtual QCoro::Task<OlvaneCloud::Types::Place> createPlace(QString name) = 0;
    virtual QCoro::Task<void> deletePlace(QString placeID) = 0;
    // positions: room identifier to the room's position.
    virtual QCoro::Task<void> updateRoomPositions(QString placeID, RoomPositions positions) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::Room> createRoom(QString placeID, QString name) = 0;
    virtual QCoro::Task<void> deleteRoom(QString placeID, QString roomID) = 0;
    virtual QCoro::Task<void> placeNodra(QString serialNumber, QString placeIdentifier,
                                         QString roomIdentifier) = 0;
    virtual QCoro::Task<void> removeNodra(QString serialNumber, QString placeIdentifier,
                                          QString roomIdentifier) = 0;
    virtual QCoro::Task<void>
    updateReferenceCircle(QString placeIdentifier, QString roomIdentifier,
                          OlvaneCloud::Types::Room::ReferenceCircle referenceCircle) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::BondingIntermediate>
    startBonding(QString deviceToken) = 0;
    virtual QCoro::Task<OlvaneCloud::Types::BondingTokenResult>
    endBonding(QString bondingTokenDevice) = 0;
    virtual QCoro::Task<void> unbond(QString serialNumber) = 0;
    // The identifier of the new debug session.
    virtual QCoro::Task<QString> startDebugSession() = 0;
    // Where the application's logs are to be uploaded.
    virtual QCoro::Task<QUrl> requestAppLogUpload(QString debugSessionID, QString deviceID) = 0;
    virtual QCoro::Task<void> uploadCrashReport(QString crashReport) = 0;
    virtual QCoro::Task<void> uploadLogs(QString debugSessionID, QString deviceID,
                                         QString logs) = 0;
    // Relays a signed message to a speaker; gives the cloud's answer as it came.
    virtual QCoro::Task<QByteArray> sendRPCMessage(QString serialNumber, QByteArray message) = 0;
};
