#pragma once

#include "HTTP/HTTPRequestHandler.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/ServiceHandlers/Environment.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"

#include <memory>

namespace OlvaneCloud::ServiceHandlers {

// The cloud service that talks to the cloud: each operation becomes one request of
// its requester, with the operation's endpoint, method, headers and body. It
// catches, retries and logs nothing; the layers around it do.
class HTTP : public OlvaneCloudServiceHandler {
public:
    using Environment = ServiceHandlers::Environment;

    // serverMapping replaces the cloud's own hosts (tests, local runs). With an
    // access-token issuer the requests carry the account's bearer token and are sent
    // once more after a 403.
    HTTP(std::shared_ptr<HTTPRequestHandler> httpRequestHandler, Environment environment,
         OlvaneCloudRequester::ServerMapping serverMapping = {},
         std::shared_ptr<AccessTokenIssuer> accessTokenIssuer = nullptr);

    Environment environment() const { return m_environment; }
    const std::shared_ptr<OlvaneCloudRequester>& requester() const { return m_requester; }

    // The crash-report API key of an environment: the setting of that environment
    // when there is one, else the key the cloud issued for it (empty for test).
    static QString crashReportAPIKey(Environment environment);
    // The settings key of that environment's crash-report API key.
    static QString crashReportAPIKeySetting(Environment environment);

    QCoro::Task<void> sendVerification(PhoneNumber phoneNumber) override;
    QCoro::Task<OlvaneCloud::Types::Session>
    confirmVerificationCode(PhoneNumber phoneNumber, QString verificationCode,
                            JWKKeyObject publicKey) override;
    QCoro::Task<OlvaneCloud::Types::Session> newAccessToken(QString authToken) override;
    QCoro::Task<OlvaneCloud::Types::Session> migrateAccountAuth(QString refreshToken,
                                                                JWKKeyObject publicKey) override;
    QCoro::Task<OlvaneCloud::Types::Tokens> confirmVerificationCode(PhoneNumber phoneNumber,
                                                                    QString verificationCode) override;
    QCoro::Task<OlvaneCloud::Types::Tokens> updateTokens(QString refreshToken) override;
    QCoro::Task<OlvaneCloud::Types::UserInfo> fetchUserInfo() override;
    QCoro::Task<void> deleteAccount(PhoneNumber phoneNumber, QString verificationCode) override;
    QCoro::Task<OlvaneCloud::Types::PreferenceBag> fetchPreferences() override;
    QCoro::Task<void> updatePreferences(OlvaneCloud::Types::PreferenceBag preferences) override;
    QCoro::Task<OlvaneCloud::Types::Places> fetchPlaces() override;
    QCoro::Task<OlvaneCloud::Types::Place> createPlace(QString name) override;
    QCoro::Task<void> deletePlace(QString placeID) override;
    QCoro::Task<void> updateRoomPositions(QString placeID, RoomPositions positions) override;
    QCoro::Task<OlvaneCloud::Types::Room> createRoom(QString placeID, QString name) override;
    QCoro::Task<void> deleteRoom(QString placeID, QString roomID) override;
    QCoro::Task<void> placeNodra(QString serialNumber, QString placeIdentifier,
                                 QString roomIdentifier) override;
    QCoro::Task<void> removeNodra(QString serialNumber, QString placeIdentifier,
                                  QString roomIdentifier) override;
    QCoro::Task<void>
    updateReferenceCircle(QString placeIdentifier, QString roomIdentifier,
                          OlvaneCloud::Types::Room::ReferenceCircle referenceCircle) override;
    QCoro::Task<OlvaneCloud::Types::BondingIntermediate> startBonding(QString deviceToken) override;
    QCoro::Task<OlvaneCloud::Types::BondingTokenResult>
    endBonding(QString bondingTokenDevice) override;
    QCoro::Task<void> unbond(QString serialNumber) override;
    QCoro::Task<QString> startDebugSession() override;
    QCoro::Task<QUrl> requestAppLogUpload(QString debugSessionID, QString deviceID) override;
    QCoro::Task<void> uploadCrashReport(QString crashReport) override;
    QCoro::Task<void> uploadLogs(QString debugSessionID, QString deviceID, QString logs) override;
    QCoro::Task<QByteArray> sendRPCMessage(QString serialNumber, QByteArray message) override;

private:
    Environment m_environment;
    std::shared_ptr<OlvaneCloudRequester> m_requester;
};

} // namespace OlvaneCloud::ServiceHandlers
