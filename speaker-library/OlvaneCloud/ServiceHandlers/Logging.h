/*
 * Declares the logging decorator over the cloud handler interface. It holds the handler it wraps
 * and a fixed level, overrides each operation, and sends each one through two private coroutine
 * templates. Those take a label, a lambda for the entry text, a lambda that starts the backing
 * call and, for calls with a result, a function that describes it. Their definitions are only in
 * the source file, so they can only be instantiated there.
 */
#pragma once

#include "logging/LogLevel.h"
#include "logging/Logger.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"

#include <QString>

#include <exception>
#include <memory>

namespace OlvaneCloud::ServiceHandlers {

// A cloud service that logs every call of the service behind it: a line with the
// arguments before the call, a line with the outcome after it, both at one level.
// Secrets (tokens, codes, phone numbers, the upload URL) are written as
// "<redacted>"; records through their redacted copies. Values and errors pass
// through unchanged.
class Logging : public OlvaneCloudServiceHandler {
public:
    // The handler must not be null; the level decides whether lines are written and at which
    // level.
    Logging(std::shared_ptr<OlvaneCloudServiceHandler> backingService, ::Logging::Level logLevel);

    // Returns a reference to the held pointer, so reading it neither copies it nor changes
    // ownership.
    const std::shared_ptr<OlvaneCloudServiceHandler>& backingService() const
    {
        return m_backingService;
    }
    ::Logging::Level logLevel() const { return m_logLevel; }

    // Each override returns the backing service's outcome unchanged, errors included, and logs
    // under a label such as "sendVerification(phoneNumber:)".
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
    // True when the shared logger accepts m_logLevel.
    bool isEnabled() const;
    void logEntry(const char* function, const QString& text) const;
    void logResult(const char* function, const QString& outcome) const;
    // Static because it reads only the exception; error must not be null.
    static QString describeFailure(const std::exception_ptr& error);

    // Writes the entry line (composed only when the level is enabled), forwards the
    // call, writes the result line and hands back the outcome unchanged.
    template <typename T, typename Entry, typename Call, typename Describe>
    QCoro::Task<T> forwardValue(const char* function, Entry entry, Call call, Describe describe);
    // Like forwardValue for calls without a result; success is logged as "success()".
    template <typename Entry, typename Call>
    QCoro::Task<void> forwardVoid(const char* function, Entry entry, Call call);

    // Shared with whoever built the decorator; set only by the constructor, as is m_logLevel.
    std::shared_ptr<OlvaneCloudServiceHandler> m_backingService;
    ::Logging::Level m_logLevel;
};

} // namespace OlvaneCloud::ServiceHandlers
