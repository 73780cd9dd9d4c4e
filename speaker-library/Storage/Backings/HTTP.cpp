/*
 * Wraps a cloud service handler so that it serves both as a storage backing and as the service
 * itself. As a backing, setContext stores the context and starts two fetches. Each fetch moves to
 * the main thread when needed and runs as a detached coroutine that reports its record to the
 * context captured when it started. As a service, every method except createPlace and createRoom
 * goes through forward(), which holds the backing through shared_from_this while awaiting the
 * wrapped call. Those two await directly and report their result to the current context before
 * returning it.
 */
#include "Storage/Backings/HTTP.h"

#include "Core/DetachedTask.h"
#include "Core/MainThread.h"

namespace Storage::Backings {

namespace Types = OlvaneCloud::Types;

// The wrapped handler must not be null: forward() and refresh() dereference it without a check.
HTTP::HTTP(std::shared_ptr<OlvaneCloudServiceHandler> cloudService) : m_cloudService(std::move(cloudService)) {}

std::shared_ptr<StorageBackingContext> HTTP::context() const
{
    // Hands back a copy taken under the lock, so the caller keeps that context alive even if
    // setContext replaces it meanwhile.
    std::lock_guard lock(m_contextMutex);
    return m_context;
}

void HTTP::setContext(std::shared_ptr<StorageBackingContext> context)
{
    {
        // The lock is released before refreshing because refresh() reads the context through
        // context(), which takes the same non-recursive mutex.
        std::lock_guard lock(m_contextMutex);
        m_context = std::move(context);
    }
    // Called even for a null context; refresh() then returns without fetching.
    refreshPlaces();
    refreshUserInfo();
}

template <typename Record, typename Fetch>
void HTTP::refresh(Fetch fetch)
{
    // Captured now, so the fetch reports to this context even if another is set before it ends.
    std::shared_ptr<StorageBackingContext> context = this->context();
    if (!context)
        return;
    // self keeps the backing, and with it m_cloudService, alive until the coroutine finishes.
    // shared_from_this throws std::bad_weak_ptr unless the backing is already owned by a
    // std::shared_ptr.
    auto start = [self = shared_from_this(), context = std::move(context), fetch] {
        // Takes everything as parameters so that the coroutine frame owns copies. Captures would
        // live in the outer lambda, which is destroyed before the coroutine finishes.
        auto run = [](std::shared_ptr<HTTP> self, std::shared_ptr<StorageBackingContext> context,
                      Fetch fetch) -> QCoro::Task<void> {
            // Wrapped in std::optional because the value is only set inside the try, and Record
            // needs no default constructor this way.
            std::optional<Record> record;
            try {
                record.emplace(co_await fetch(*self->m_cloudService));
            } catch (...) {
                // The model keeps what it has until the next attach; the request
                // chain below has retried what was worth retrying.
                co_return;
            }
            // Reported outside the try, so an exception thrown by the context is not swallowed as
            // if the fetch had failed.
            context->didReceive(*record);
        };
        // Started detached: nothing awaits it, so start() returns without waiting for the fetch.
        Core::runDetached(run(self, context, fetch), {});
    };
    // Runs inline when already on the main thread; from any other thread it is posted there.
    if (Core::MainThread::isCurrent())
        start();
    else
        Core::MainThread::post(std::move(start));
}

void HTTP::refreshPlaces()
{
    // The fetch lambda is copied into the coroutine, so it must not capture anything that could
    // dangle; these capture nothing.
    refresh<Types::Places>([](OlvaneCloudServiceHandler& service) { return service.fetchPlaces(); });
}

void HTTP::refreshUserInfo()
{
    refresh<Types::UserInfo>([](OlvaneCloudServiceHandler& service) { return service.fetchUserInfo(); });
}

// Sends nothing back to the cloud; records that other backings report are ignored here.
void HTTP::save(const Types::Places&) {}

void HTTP::save(const Types::UserInfo&) {}

template <typename T, typename Call>
QCoro::Task<T> HTTP::forward(Call call)
{
    // Held in the coroutine frame, so m_cloudService outlives the suspension even if the caller
    // drops its last reference.
    const std::shared_ptr<HTTP> self = shared_from_this();
    // A void result cannot be returned with co_return, so the two cases await differently.
    if constexpr (std::is_void_v<T>)
        co_await call(*m_cloudService);
    else
        co_return co_await call(*m_cloudService);
}

QCoro::Task<void> HTTP::sendVerification(PhoneNumber phoneNumber)
{
    // The argument is copied into the lambda, which forward() keeps in its frame while the call
    // runs.
    return forward<void>([phoneNumber](OlvaneCloudServiceHandler& service) {
        return service.sendVerification(phoneNumber);
    });
}

QCoro::Task<Types::Session> HTTP::confirmVerificationCode(PhoneNumber phoneNumber, QString verificationCode,
                                                          JWKKeyObject publicKey)
{
    // [=] copies every argument, so the call does not depend on this function's parameters after
    // it returns.
    return forward<Types::Session>([=](OlvaneCloudServiceHandler& service) {
        return service.confirmVerificationCode(phoneNumber, verificationCode, publicKey);
    });
}

QCoro::Task<Types::Session> HTTP::newAccessToken(QString authToken)
{
    return forward<Types::Session>([=](OlvaneCloudServiceHandler& service) {
        return service.newAccessToken(authToken);
    });
}

QCoro::Task<Types::Session> HTTP::migrateAccountAuth(QString refreshToken, JWKKeyObject publicKey)
{
    return forward<Types::Session>([=](OlvaneCloudServiceHandler& service) {
        return service.migrateAccountAuth(refreshToken, publicKey);
    });
}

QCoro::Task<Types::Tokens> HTTP::confirmVerificationCode(PhoneNumber phoneNumber, QString verificationCode)
{
    return forward<Types::Tokens>([=](OlvaneCloudServiceHandler& service) {
        return service.confirmVerificationCode(phoneNumber, verificationCode);
    });
}

QCoro::Task<Types::Tokens> HTTP::updateTokens(QString refreshToken)
{
    return forward<Types::Tokens>([=](OlvaneCloudServiceHandler& service) {
        return service.updateTokens(refreshToken);
    });
}

QCoro::Task<Types::UserInfo> HTTP::fetchUserInfo()
{
    return forward<Types::UserInfo>([](OlvaneCloudServiceHandler& service) { return service.fetchUserInfo(); });
}

QCoro::Task<void> HTTP::deleteAccount(PhoneNumber phoneNumber, QString verificationCode)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) {
        return service.deleteAccount(phoneNumber, verificationCode);
    });
}

QCoro::Task<Types::PreferenceBag> HTTP::fetchPreferences()
{
    return forward<Types::PreferenceBag>(
        [](OlvaneCloudServiceHandler& service) { return service.fetchPreferences(); });
}

QCoro::Task<void> HTTP::updatePreferences(Types::PreferenceBag preferences)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) {
        return service.updatePreferences(preferences);
    });
}

QCoro::Task<Types::Places> HTTP::fetchPlaces()
{
    return forward<Types::Places>([](OlvaneCloudServiceHandler& service) { return service.fetchPlaces(); });
}

QCoro::Task<Types::Place> HTTP::createPlace(QString name)
{
    // Held across the await as in forward(), since this method awaits directly.
    const std::shared_ptr<HTTP> self = shared_from_this();
    // A failed creation throws out of the task, so nothing is reported.
    Types::Place place = co_await m_cloudService->createPlace(std::move(name));
    // Reported to whatever context is attached when the creation returns, before the caller
    // receives the place.
    if (const auto context = this->context())
        context->didCreate(place);
    co_return place;
}

QCoro::Task<void> HTTP::deletePlace(QString placeID)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) { return service.deletePlace(placeID); });
}

QCoro::Task<void> HTTP::updateRoomPositions(QString placeID, RoomPositions positions)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) {
        return service.updateRoomPositions(placeID, positions);
    });
}

QCoro::Task<Types::Room> HTTP::createRoom(QString placeID, QString name)
{
    // As in createPlace: the backing is held, a thrown failure reports nothing, and the room goes
    // to the context that is current on return.
    const std::shared_ptr<HTTP> self = shared_from_this();
    Types::Room room = co_await m_cloudService->createRoom(std::move(placeID), std::move(name));
    if (const auto context = this->context())
        context->didCreate(room);
    co_return room;
}

QCoro::Task<void> HTTP::deleteRoom(QString placeID, QString roomID)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) { return service.deleteRoom(placeID, roomID); });
}

QCoro::Task<void> HTTP::placeNodra(QString serialNumber, QString placeIdentifier, QString roomIdentifier)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) {
        return service.placeNodra(serialNumber, placeIdentifier, roomIdentifier);
    });
}

QCoro::Task<void> HTTP::removeNodra(QString serialNumber, QString placeIdentifier, QString roomIdentifier)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) {
        return service.removeNodra(serialNumber, placeIdentifier, roomIdentifier);
    });
}

QCoro::Task<void> HTTP::updateReferenceCircle(QString placeIdentifier, QString roomIdentifier,
                                              Types::Room::ReferenceCircle referenceCircle)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) {
        return service.updateReferenceCircle(placeIdentifier, roomIdentifier, referenceCircle);
    });
}

QCoro::Task<Types::BondingIntermediate> HTTP::startBonding(QString deviceToken)
{
    return forward<Types::BondingIntermediate>([=](OlvaneCloudServiceHandler& service) {
        return service.startBonding(deviceToken);
    });
}

QCoro::Task<Types::BondingTokenResult> HTTP::endBonding(QString bondingTokenDevice)
{
    return forward<Types::BondingTokenResult>([=](OlvaneCloudServiceHandler& service) {
        return service.endBonding(bondingTokenDevice);
    });
}

QCoro::Task<void> HTTP::unbond(QString serialNumber)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) { return service.unbond(serialNumber); });
}

QCoro::Task<QString> HTTP::startDebugSession()
{
    return forward<QString>([](OlvaneCloudServiceHandler& service) { return service.startDebugSession(); });
}

QCoro::Task<QUrl> HTTP::requestAppLogUpload(QString debugSessionID, QString deviceID)
{
    return forward<QUrl>([=](OlvaneCloudServiceHandler& service) {
        return service.requestAppLogUpload(debugSessionID, deviceID);
    });
}

QCoro::Task<void> HTTP::uploadCrashReport(QString crashReport)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) { return service.uploadCrashReport(crashReport); });
}

QCoro::Task<void> HTTP::uploadLogs(QString debugSessionID, QString deviceID, QString logs)
{
    return forward<void>([=](OlvaneCloudServiceHandler& service) {
        return service.uploadLogs(debugSessionID, deviceID, logs);
    });
}

QCoro::Task<QByteArray> HTTP::sendRPCMessage(QString serialNumber, QByteArray message)
{
    return forward<QByteArray>([=](OlvaneCloudServiceHandler& service) {
        return service.sendRPCMessage(serialNumber, message);
    });
}

} // namespace Storage::Backings
