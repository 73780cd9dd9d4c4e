/*
 * Sits in front of another cloud service handler and writes two log lines around each of its
 * operations. Every public method builds one lambda that composes the argument text and one that
 * starts the backing call, then hands both to forwardVoid or forwardValue; methods with a result
 * also pass a function that turns it into text. The forwarders build text only when the level is
 * enabled, await the backing task, log "success(...)" or a failure description, and pass on the
 * value or the same exception. Every instance writes through one shared logger.
 */
#include "OlvaneCloud/ServiceHandlers/Logging.h"

#include "Core/Constants.h"
#include "Core/Error.h"
#include "logging/LoggingManager.h"
#include "ValueTypes/TextForm.h"

namespace OlvaneCloud::ServiceHandlers {

namespace {

namespace Types = OlvaneCloud::Types;

// Function-local static: the LoggingManager is asked once, on the first call, and every Logging
// instance then writes through that same logger, whatever level each was built with.
const ::Logging::Logger& logger()
{
    static const ::Logging::Logger instance = LoggingManager::shared().logger(
        QString::fromLatin1(Constants::applicationPrefix)
        + QStringLiteral(".NodraTower.OlvaneCloudService"));
    return instance;
}

// The one marker written in place of codes and tokens in entry lines, and in place of the upload
// URL in result lines.
const QString redacted = QStringLiteral("<redacted>");

// Phone numbers reach the log only as the description of their redacted() copy.
QString phoneNumberText(const Types::PhoneNumber& phoneNumber)
{
    return phoneNumber.redacted().description();
}

// Describes a payload by size alone, so RPC bytes never enter the log: a 128-byte message gives
// "128 bytes".
QString byteCount(const QByteArray& bytes)
{
    return QString::number(bytes.size()) + QStringLiteral(" bytes");
}

// Result describer for any type with redacted() and description(); result lines then show the
// record with its secret fields hidden.
template <typename Record>
QString redactedRecord(const Record& record)
{
    return record.redacted().description();
}

} // namespace

// Takes shared ownership of the decorated handler. Every forwarded call dereferences it without a
// check, and the assertion catches a null one in debug builds.
Logging::Logging(std::shared_ptr<OlvaneCloudServiceHandler> backingService,
                 ::Logging::Level logLevel)
    : m_backingService(std::move(backingService)), m_logLevel(logLevel)
{
    Q_ASSERT(m_backingService);
}

// Callers test this first, so entry and result text, which may describe whole records, is only
// built when it will be written.
bool Logging::isEnabled() const
{
    return logger().isEnabled(m_logLevel);
}

// The label, such as "createPlace(name:)", is passed as the function name, so each line names its
// operation.
void Logging::logEntry(const char* function, const QString& text) const
{
    NLOG_AT(logger(), m_logLevel, function, text);
}

void Logging::logResult(const char* function, const QString& outcome) const
{
    NLOG_AT(logger(), m_logLevel, function, QStringLiteral("result = ") + outcome);
}

// Rethrows the stored exception to recover its type. The pointer must hold an exception, which
// both forwarders ensure. Core errors give type name and description; other standard exceptions
// give type name and message; anything else gives a fixed text.
QString Logging::describeFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Core::Error& coreError) {
        const QString name = coreError.typeName();
        const QString description = coreError.description();
        // Keeps the type name from appearing twice: with name "NetworkError", description
        // "NetworkError.timeout" gives "failure(NetworkError.timeout)", and description "timeout"
        // takes the next line and gives the same text.
        if (description.startsWith(name))
            return QStringLiteral("failure(%1)").arg(description);
        return QStringLiteral("failure(%1.%2)").arg(name, description);
    } catch (const std::exception& other) {
        return QStringLiteral("failure(%1: %2)").arg(Core::typeNameOf(other), Core::describe(other));
    } catch (...) {
        return QStringLiteral("failure(unknown error)");
    }
}

// The lambdas and their copied captures are moved into the coroutine frame, so the task stays
// valid after the public method returns. The Logging object, captured as this, must outlive the
// task.
template <typename T, typename Entry, typename Call, typename Describe>
QCoro::Task<T> Logging::forwardValue(const char* function, Entry entry, Call call,
                                     Describe describe)
{
    if (isEnabled())
        logEntry(function, entry());
    // Kept outside the catch, so the failure line is written first and the very same exception
    // object is rethrown afterwards, its type intact.
    std::exception_ptr failure;
    try {
        // Suspends until the backing task finishes; a failure of the backing call surfaces here
        // and lands in the catch below.
        T value = co_await call();
        if (isEnabled())
            logResult(function, QStringLiteral("success(%1)").arg(describe(value)));
        // The value is returned as received; each describer in this file takes it by const
        // reference and only reads it.
        co_return value;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isEnabled())
        logResult(function, describeFailure(failure));
    // Reached only after the try block threw, so failure is non-null and the caller gets the
    // backing service's exception.
    std::rethrow_exception(failure);
}

// Same flow as forwardValue without a result: a null failure pointer means success and is logged
// as "result = success()"; a set one is described, then rethrown.
template <typename Entry, typename Call>
QCoro::Task<void> Logging::forwardVoid(const char* function, Entry entry, Call call)
{
    if (isEnabled())
        logEntry(function, entry());
    std::exception_ptr failure;
    try {
        co_await call();
    } catch (...) {
        failure = std::current_exception();
    }
    if (isEnabled())
        logResult(function, failure ? describeFailure(failure) : QStringLiteral("success()"));
    // Guarded because std::rethrow_exception needs a non-null pointer; on success the task simply
    // completes.
    if (failure)
        std::rethrow_exception(failure);
}

// [=] copies the by-value arguments into the lambdas, so they outlive this call. Label, entry
// lambda and call lambda repeat in every method below.
QCoro::Task<void> Logging::sendVerification(PhoneNumber phoneNumber)
{
    return forwardVoid(
        "sendVerification(phoneNumber:)",
        [=] { return QStringLiteral("phoneNumber = ") + phoneNumberText(phoneNumber); },
        [=, this] { return m_backingService->sendVerification(phoneNumber); });
}

// The code appears only as the marker; the public key is printed in full.
QCoro::Task<Types::Session> Logging::confirmVerificationCode(PhoneNumber phoneNumber,
                                                             QString verificationCode,
                                                             JWKKeyObject publicKey)
{
    return forwardValue<Types::Session>(
        "confirmVerificationCode(phoneNumber:verificationCode:publicKey:)",
        [=] {
            return QStringLiteral("phoneNumber = ") + phoneNumberText(phoneNumber)
                + QStringLiteral(", verificationCode = ") + redacted
                + QStringLiteral(", publicKey = ") + publicKey.description();
        },
        [=, this] {
            return m_backingService->confirmVerificationCode(phoneNumber, verificationCode,
                                                             publicKey);
        },
        redactedRecord<Types::Session>);
}

// Neither the auth token nor the returned session appears in clear.
QCoro::Task<Types::Session> Logging::newAccessToken(QString authToken)
{
    return forwardValue<Types::Session>(
        "newAccessToken(authToken:)", [] { return QStringLiteral("authToken = ") + redacted; },
        [=, this] { return m_backingService->newAccessToken(authToken); },
        redactedRecord<Types::Session>);
}

QCoro::Task<Types::Session> Logging::migrateAccountAuth(QString refreshToken,
                                                        JWKKeyObject publicKey)
{
    return forwardValue<Types::Session>(
        "migrateAccountAuth(refreshToken:publicKey:)",
        [=] {
            return QStringLiteral("refreshToken = ") + redacted + QStringLiteral(", publicKey = ")
                + publicKey.description();
        },
        [=, this] { return m_backingService->migrateAccountAuth(refreshToken, publicKey); },
        redactedRecord<Types::Session>);
}

// The token-set overload; the returned tokens are described through Tokens::redacted().
QCoro::Task<Types::Tokens> Logging::confirmVerificationCode(PhoneNumber phoneNumber,
                                                            QString verificationCode)
{
    return forwardValue<Types::Tokens>(
        "confirmVerificationCode(phoneNumber:verificationCode:)",
        [=] {
            return QStringLiteral("phoneNumber = ") + phoneNumberText(phoneNumber)
                + QStringLiteral(", verificationCode = ") + redacted;
        },
        [=, this] { return m_backingService->confirmVerificationCode(phoneNumber, verificationCode); },
        redactedRecord<Types::Tokens>);
}

QCoro::Task<Types::Tokens> Logging::updateTokens(QString refreshToken)
{
    return forwardValue<Types::Tokens>(
        "updateTokens(refreshToken:)", [] { return QStringLiteral("refreshToken = <redacted>"); },
        [=, this] { return m_backingService->updateTokens(refreshToken); },
        redactedRecord<Types::Tokens>);
}

// No arguments, so the entry line just says "fetching".
QCoro::Task<Types::UserInfo> Logging::fetchUserInfo()
{
    return forwardValue<Types::UserInfo>(
        "fetchUserInfo()", [] { return QStringLiteral("fetching"); },
        [this] { return m_backingService->fetchUserInfo(); },
        [](const Types::UserInfo& info) {
            // The profile's phone number goes the way of every other phone number.
            Types::UserInfo logged = info.redacted();
            // Works on the local copy; the UserInfo handed back to the caller keeps its real
            // number.
            logged.phoneNumber = logged.phoneNumber.redacted();
            return logged.description();
        });
}

// Both the phone number and the code that authorizes the deletion are hidden.
QCoro::Task<void> Logging::deleteAccount(PhoneNumber phoneNumber, QString verificationCode)
{
    return forwardVoid(
        "deleteAccount(phoneNumber:verificationCode:)",
        [=] {
            return QStringLiteral("phoneNumber = ") + phoneNumberText(phoneNumber)
                + QStringLiteral(", verificationCode = ") + redacted;
        },
        [=, this] { return m_backingService->deleteAccount(phoneNumber, verificationCode); });
}

// Preferences are described in full, with no redaction, here and in updatePreferences.
QCoro::Task<Types::PreferenceBag> Logging::fetchPreferences()
{
    return forwardValue<Types::PreferenceBag>(
        "fetchPreferences()", [] { return QStringLiteral("fetching"); },
        [this] { return m_backingService->fetchPreferences(); },
        [](const Types::PreferenceBag& bag) { return bag.description(); });
}

QCoro::Task<void> Logging::updatePreferences(Types::PreferenceBag preferences)
{
    return forwardVoid(
        "updatePreferences(_:)",
        [=] { return QStringLiteral("preferences = ") + preferences.description(); },
        [=, this] { return m_backingService->updatePreferences(preferences); });
}

QCoro::Task<Types::Places> Logging::fetchPlaces()
{
    return forwardValue<Types::Places>(
        "fetchPlaces()", [] { return QStringLiteral("fetching"); },
        [this] { return m_backingService->fetchPlaces(); }, redactedRecord<Types::Places>);
}

// The place name is written as given.
QCoro::Task<Types::Place> Logging::createPlace(QString name)
{
    return forwardValue<Types::Place>(
        "createPlace(name:)", [=] { return QStringLiteral("name = ") + name; },
        [=, this] { return m_backingService->createPlace(name); }, redactedRecord<Types::Place>);
}

QCoro::Task<void> Logging::deletePlace(QString placeID)
{
    return forwardVoid(
        "deletePlace(placeID:)", [=] { return QStringLiteral("placeID = ") + placeID; },
        [=, this] { return m_backingService->deletePlace(placeID); });
}

// The whole map, room identifier to position, is rendered by TextForm::of.
QCoro::Task<void> Logging::updateRoomPositions(QString placeID, RoomPositions positions)
{
    return forwardVoid(
        "updateRoomPositions(placeID:positions:)",
        [=] {
            return QStringLiteral("placeID = ") + placeID + QStringLiteral(", positions = ")
                + TextForm::of(positions);
        },
        [=, this] { return m_backingService->updateRoomPositions(placeID, positions); });
}

QCoro::Task<Types::Room> Logging::createRoom(QString placeID, QString name)
{
    return forwardValue<Types::Room>(
        "createRoom(placeID:name:)",
        [=] { return QStringLiteral("placeID = ") + placeID + QStringLiteral(", name = ") + name; },
        [=, this] { return m_backingService->createRoom(placeID, name); },
        redactedRecord<Types::Room>);
}

QCoro::Task<void> Logging::deleteRoom(QString placeID, QString roomID)
{
    return forwardVoid(
        "deleteRoom(placeID:roomID:)",
        [=] { return QStringLiteral("placeID = ") + placeID + QStringLiteral(", roomID = ") + roomID; },
        [=, this] { return m_backingService->deleteRoom(placeID, roomID); });
}

namespace {

// Shared entry text, so placeNodra and removeNodra log the three identifiers in the same order and
// format.
QString speakerPlacement(const QString& serialNumber, const QString& placeIdentifier,
                         const QString& roomIdentifier)
{
    return QStringLiteral("serialNumber = ") + serialNumber + QStringLiteral(", placeIdentifier = ")
        + placeIdentifier + QStringLiteral(", roomIdentifier = ") + roomIdentifier;
}

} // namespace

QCoro::Task<void> Logging::placeNodra(QString serialNumber, QString placeIdentifier,
                                      QString roomIdentifier)
{
    return forwardVoid(
        "placeNodra(serialNumber:placeIdentifier:roomIdentifier:)",
        [=] { return speakerPlacement(serialNumber, placeIdentifier, roomIdentifier); },
        [=, this] {
            return m_backingService->placeNodra(serialNumber, placeIdentifier, roomIdentifier);
        });
}

QCoro::Task<void> Logging::removeNodra(QString serialNumber, QString placeIdentifier,
                                       QString roomIdentifier)
{
    return forwardVoid(
        "removeNodra(serialNumber:placeIdentifier:roomIdentifier:)",
        [=] { return speakerPlacement(serialNumber, placeIdentifier, roomIdentifier); },
        [=, this] {
            return m_backingService->removeNodra(serialNumber, placeIdentifier, roomIdentifier);
        });
}

// The reference circle is written in full through its description.
QCoro::Task<void> Logging::updateReferenceCircle(QString placeIdentifier, QString roomIdentifier,
                                                 Types::Room::ReferenceCircle referenceCircle)
{
    return forwardVoid(
        "updateReferenceCircle(placeIdentifier:roomIdentifier:referenceCircle:)",
        [=] {
            return QStringLiteral("placeIdentifier = ") + placeIdentifier
                + QStringLiteral(", roomIdentifier = ") + roomIdentifier
                + QStringLiteral(", referenceCircle = ") + referenceCircle.description();
        },
        [=, this] {
            return m_backingService->updateReferenceCircle(placeIdentifier, roomIdentifier,
                                                           referenceCircle);
        });
}

// The device token is hidden in the entry line and the returned token goes through
// BondingIntermediate::redacted(), so neither side of the exchange is logged.
QCoro::Task<Types::BondingIntermediate> Logging::startBonding(QString deviceToken)
{
    return forwardValue<Types::BondingIntermediate>(
        "startBonding(deviceToken:)", [] { return QStringLiteral("deviceToken = ") + redacted; },
        [=, this] { return m_backingService->startBonding(deviceToken); },
        redactedRecord<Types::BondingIntermediate>);
}

QCoro::Task<Types::BondingTokenResult> Logging::endBonding(QString bondingTokenDevice)
{
    return forwardValue<Types::BondingTokenResult>(
        "endBonding(bondingTokenDevice:)",
        [] { return QStringLiteral("bondingTokenDevice = ") + redacted; },
        [=, this] { return m_backingService->endBonding(bondingTokenDevice); },
        redactedRecord<Types::BondingTokenResult>);
}

QCoro::Task<void> Logging::unbond(QString serialNumber)
{
    return forwardVoid(
        "unbond(serialNumber:)", [=] { return QStringLiteral("serialNumber = ") + serialNumber; },
        [=, this] { return m_backingService->unbond(serialNumber); });
}

// The new session identifier is written in clear.
QCoro::Task<QString> Logging::startDebugSession()
{
    return forwardValue<QString>(
        "startDebugSession()", [] { return QStringLiteral("starting debug session"); },
        [this] { return m_backingService->startDebugSession(); },
        [](const QString& sessionID) { return TextForm::of(sessionID); });
}

// The identifiers are logged plainly; only the returned URL becomes the marker.
QCoro::Task<QUrl> Logging::requestAppLogUpload(QString debugSessionID, QString deviceID)
{
    return forwardValue<QUrl>(
        "requestAppLogUpload(debugSessionID:deviceID:)",
        [=] {
            return QStringLiteral("debugSessionID = ") + debugSessionID
                + QStringLiteral(", deviceID = ") + deviceID;
        },
        [=, this] { return m_backingService->requestAppLogUpload(debugSessionID, deviceID); },
        // A presigned URL is a credential of its own.
        [](const QUrl&) { return redacted; });
}

// The report's contents are left out of the entry line.
QCoro::Task<void> Logging::uploadCrashReport(QString crashReport)
{
    return forwardVoid(
        "uploadCrashReport(crashReport:)", [] { return QStringLiteral("uploading crash report"); },
        [=, this] { return m_backingService->uploadCrashReport(crashReport); });
}

// The logs argument is not written, only the two identifiers.
QCoro::Task<void> Logging::uploadLogs(QString debugSessionID, QString deviceID, QString logs)
{
    return forwardVoid(
        "uploadLogs(debugSessionID:deviceID:logs:)",
        [=] {
            return QStringLiteral("debugSessionID = ") + debugSessionID
                + QStringLiteral(", deviceID = ") + deviceID;
        },
        [=, this] { return m_backingService->uploadLogs(debugSessionID, deviceID, logs); });
}

// Both the message and the cloud's answer are described only by their sizes.
QCoro::Task<QByteArray> Logging::sendRPCMessage(QString serialNumber, QByteArray message)
{
    return forwardValue<QByteArray>(
        "sendRPCMessage(serialNumber:message:)",
        [=] {
            return QStringLiteral("serialNumber = ") + serialNumber + QStringLiteral(", message = ")
                + byteCount(message);
        },
        [=, this] { return m_backingService->sendRPCMessage(serialNumber, message); },
        byteCount);
}

} // namespace OlvaneCloud::ServiceHandlers
