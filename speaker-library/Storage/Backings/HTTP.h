#pragma once

#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"
#include "Storage/StorageBacking.h"

#include <memory>
#include <mutex>

namespace Storage::Backings {

// The account's link to the cloud's REST API, in two roles. As a backing, each
// attach fetches the whole place tree and the user's profile once and reports
// them; it saves nothing. As a cloud service, it forwards every operation to the
// service it wraps, and reports a created place or room to the model at once. The
// user session uses it as its cloud service, so every call made through that
// service passes through here.
//
// Fetches run on the main thread (where the network lives), whatever thread
// attaches the backing; a failed fetch is dropped without a word. Made and held by
// std::shared_ptr: running fetches and calls keep it alive.
class HTTP : public StorageBacking,
             public OlvaneCloudServiceHandler,
             public std::enable_shared_from_this<HTTP> {
public:
    explicit HTTP(std::shared_ptr<OlvaneCloudServiceHandler> cloudService);

    const std::shared_ptr<OlvaneCloudServiceHandler>& cloudService() const { return m_cloudService; }

    std::shared_ptr<StorageBackingContext> context() const override;
    // Stores the context, then starts a place-tree fetch and a profile fetch (none
    // without a context).
    void setContext(std::shared_ptr<StorageBackingContext> context) override;
    // Start one fetch each, reported to the context present now, even when the
    // backing has been given another one or none by the time it ends.
    void refreshPlaces();
    void refreshUserInfo();

    void save(const OlvaneCloud::Types::Places& places) override;
    void save(const OlvaneCloud::Types::UserInfo& userInfo) override;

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
    // Reports the created place to the model (when attached) before returning it.
    QCoro::Task<OlvaneCloud::Types::Place> createPlace(QString name) override;
    QCoro::Task<void> deletePlace(QString placeID) override;
    QCoro::Task<void> updateRoomPositions(QString placeID, RoomPositions positions) override;
    // Reports the created room to the model (when attached) before returning it.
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
    // Awaits call(service) with the backing held, and hands back its outcome.
    template <typename T, typename Call>
    QCoro::Task<T> forward(Call call);

    template <typename Record, typename Fetch>
    void refresh(Fetch fetch);

    const std::shared_ptr<OlvaneCloudServiceHandler> m_cloudService;
    mutable std::mutex m_contextMutex;
    std::shared_ptr<StorageBackingContext> m_context;
};

} // namespace Storage::Backings
