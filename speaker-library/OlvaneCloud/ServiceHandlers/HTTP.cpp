/*
 * Implements each cloud operation as one call on a shared requester. Each call builds the
 * endpoint, with any IDs inside it, picks the HTTP method, adds any extra headers and wraps the
 * body in std::optional. It names the reply type to decode through expecting<T>, or none when the
 * operation returns nothing. The constructor builds the requester from the transport, environment,
 * server mapping and optional token issuer, and keeps the environment only for the crash-report
 * key. Two calls differ: uploadCrashReport adds an API-key header, and sendRPCMessage sends and
 * returns raw bytes.
 */
#include "OlvaneCloud/ServiceHandlers/HTTP.h"

#include "Core/Constants.h"
#include "OlvaneCloud/Requester/AppLogsRequest.h"
#include "OlvaneCloud/Requester/AppLogsResponse.h"
#include "OlvaneCloud/Requester/BondingEndBody.h"
#include "OlvaneCloud/Requester/BondingStartBody.h"
#include "OlvaneCloud/Requester/ConfirmVerificationCodeBody.h"
#include "OlvaneCloud/Requester/CreatePlaceBody.h"
#include "OlvaneCloud/Requester/CreateRoomBody.h"
#include "OlvaneCloud/Requester/DeleteAccountBody.h"
#include "OlvaneCloud/Requester/MigrateAuthBody.h"
#include "OlvaneCloud/Requester/PlaceNodraBody.h"
#include "OlvaneCloud/Requester/SendVerificationCodeBody.h"
#include "OlvaneCloud/Requester/StartDebugSessionResponse.h"
#include "OlvaneCloud/Requester/UpdateReferenceCircleBody.h"
#include "OlvaneCloud/Requester/UpdateRoomPositionBody.h"
#include "OlvaneCloud/Requester/UpdateTokensBody.h"
#include "OlvaneCloud/Requester/UploadCrashReportBody.h"
#include "OlvaneCloud/Requester/UploadLogsBody.h"

#include <QSettings>

namespace OlvaneCloud::ServiceHandlers {

namespace {

using Requester = OlvaneCloudRequester;
using Endpoint = OlvaneCloudRequester::Endpoint;
using Method = ::HTTP::Method;
namespace Types = OlvaneCloud::Types;

// Gives the shared empty header set for operations that add no headers of their own.
Requester::Headers noHeaders()
{
    return {};
}

// Returns an empty optional of the requester's EmptyBody type; as the body argument it means the
// request carries no body.
std::optional<Requester::EmptyBody> noBody()
{
    return std::nullopt;
}

} // namespace

// The requester lives behind a shared pointer so requester() can hand it out. The environment goes
// to it and is also kept for crashReportAPIKey.
HTTP::HTTP(std::shared_ptr<HTTPRequestHandler> httpRequestHandler, Environment environment,
           OlvaneCloudRequester::ServerMapping serverMapping,
           std::shared_ptr<AccessTokenIssuer> accessTokenIssuer)
    : m_environment(environment),
      m_requester(std::make_shared<OlvaneCloudRequester>(std::move(httpRequestHandler),
                                                         environment, std::move(serverMapping),
                                                         std::move(accessTokenIssuer)))
{
}

// Joins the application prefix, ".crashReportAPIKey." and the environment name, so each
// environment has its own settings key. For staging the key ends in ".crashReportAPIKey.staging".
QString HTTP::crashReportAPIKeySetting(Environment environment)
{
    return QString::fromLatin1(Constants::applicationPrefix) + QStringLiteral(".crashReportAPIKey.")
        + name(environment);
}

// Starts from the key issued for the environment, lets a stored setting override it, and returns
// an empty string rather than a null one.
QString HTTP::crashReportAPIKey(Environment environment)
{
    // Empty, not null: the header goes out with an empty value in the test environment.
    QString issuedKey = QStringLiteral("");
    switch (environment) {
    case Environment::production:
        issuedKey = QStringLiteral("Rt4yUi7oPw2eQs9dFg5H");
        break;
    case Environment::staging:
        issuedKey = QStringLiteral("Hj5dKs3fLa8gZx6cVb1N");
        break;
    case Environment::development:
        issuedKey = QStringLiteral("Qw7rTy2uPl9kMn4bVc8X");
        break;
    // Test has no issued key, so issuedKey stays empty and only a setting can supply a value.
    case Environment::test:
        break;
    }
    // A default-constructed QSettings reads the application's default store; when nothing is
    // stored, the issued key comes back.
    const QString key = QSettings().value(crashReportAPIKeySetting(environment), issuedKey).toString();
    // A setting stored as null would convert to a null QString; it is mapped to an empty string
    // here.
    return key.isNull() ? QStringLiteral("") : key;
}

// Every argument of a co_await below is a named local: g++ 12 destroys braced
// temporaries of a co_await expression twice.

QCoro::Task<void> HTTP::sendVerification(PhoneNumber phoneNumber)
{
    // Operations that return void await the request only for its completion or failure, and any
    // reply body is ignored.
    auto body = std::optional(Requester::SendVerificationCodeBody{std::move(phoneNumber)});
    co_await m_requester->sendRequest(Endpoint::sendVerificationCode(), Method::post, noHeaders(),
                                      std::move(body));
}

QCoro::Task<Types::Session> HTTP::confirmVerificationCode(PhoneNumber phoneNumber,
                                                          QString verificationCode,
                                                          JWKKeyObject publicKey)
{
    auto body = std::optional(Requester::ConfirmVerificationCodeBody{
        std::move(phoneNumber), std::move(verificationCode), std::move(publicKey)});
    // This overload sends the public key with the code and decodes the reply as a Session.
    co_return co_await m_requester->sendRequest(Endpoint::confirmVerificationCode(), Method::post,
                                                noHeaders(), std::move(body),
                                                Requester::expecting<Types::Session>);
}

QCoro::Task<Types::Session> HTTP::newAccessToken(QString authToken)
{
    Requester::Headers headers;
    // The auth token travels as a bearer Authorization header, not in a body, so this call passes
    // noBody().
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + authToken);
    co_return co_await m_requester->sendRequest(Endpoint::newToken(), Method::post,
                                                std::move(headers), noBody(),
                                                Requester::expecting<Types::Session>);
}

QCoro::Task<Types::Session> HTTP::migrateAccountAuth(QString refreshToken, JWKKeyObject publicKey)
{
    auto body = std::optional(
        Requester::MigrateAuthBody{std::move(refreshToken), std::move(publicKey)});
    co_return co_await m_requester->sendRequest(Endpoint::migrateAuth(), Method::post, noHeaders(),
                                                std::move(body),
                                                Requester::expecting<Types::Session>);
}

QCoro::Task<Types::Tokens> HTTP::confirmVerificationCode(PhoneNumber phoneNumber,
                                                         QString verificationCode)
{
    // Same endpoint and body type as the Session overload, but the key field is std::nullopt and
    // the reply is decoded as Tokens.
    auto body = std::optional(Requester::ConfirmVerificationCodeBody{
        std::move(phoneNumber), std::move(verificationCode), std::nullopt});
    co_return co_await m_requester->sendRequest(Endpoint::confirmVerificationCode(), Method::post,
                                                noHeaders(), std::move(body),
                                                Requester::expecting<Types::Tokens>);
}

QCoro::Task<Types::Tokens> HTTP::updateTokens(QString refreshToken)
{
    auto body = std::optional(Requester::UpdateTokensBody{std::move(refreshToken)});
    co_return co_await m_requester->sendRequest(Endpoint::updateTokens(), Method::post, noHeaders(),
                                                std::move(body), Requester::expecting<Types::Tokens>);
}

QCoro::Task<Types::UserInfo> HTTP::fetchUserInfo()
{
    co_return co_await m_requester->sendRequest(Endpoint::userInfo(), Method::get, noHeaders(),
                                                noBody(), Requester::expecting<Types::UserInfo>);
}

QCoro::Task<void> HTTP::deleteAccount(PhoneNumber phoneNumber, QString verificationCode)
{
    auto body = std::optional(
        Requester::DeleteAccountBody{std::move(phoneNumber), std::move(verificationCode)});
    // This DELETE carries a JSON body with the phone number and code. The deletes below put their
    // IDs in the endpoint and send no body.
    co_await m_requester->sendRequest(Endpoint::deleteAccount(), Method::delete_, noHeaders(),
                                      std::move(body));
}

QCoro::Task<Types::PreferenceBag> HTTP::fetchPreferences()
{
    co_return co_await m_requester->sendRequest(Endpoint::userPreferences(), Method::get,
                                                noHeaders(), noBody(),
                                                Requester::expecting<Types::PreferenceBag>);
}

QCoro::Task<void> HTTP::updatePreferences(Types::PreferenceBag preferences)
{
    auto body = std::optional(std::move(preferences));
    // Preferences use one endpoint, GET to fetch and PUT to replace. The bag itself is the body,
    // with no wrapping struct.
    co_await m_requester->sendRequest(Endpoint::userPreferences(), Method::put, noHeaders(),
                                      std::move(body));
}

QCoro::Task<Types::Places> HTTP::fetchPlaces()
{
    co_return co_await m_requester->sendRequest(Endpoint::places(), Method::get, noHeaders(),
                                                noBody(), Requester::expecting<Types::Places>);
}

QCoro::Task<Types::Place> HTTP::createPlace(QString name)
{
    // The cloud places a new place at 0, 0 until its position is set.
    auto body = std::optional(Requester::CreatePlaceBody{std::move(name), 0, 0});
    co_return co_await m_requester->sendRequest(Endpoint::createPlace(), Method::post, noHeaders(),
                                                std::move(body), Requester::expecting<Types::Place>);
}

QCoro::Task<void> HTTP::deletePlace(QString placeID)
{
    // The place ID is built into the endpoint, so the DELETE needs no body.
    auto endpoint = Endpoint::deletePlace(std::move(placeID));
    co_await m_requester->sendRequest(std::move(endpoint), Method::delete_, noHeaders(), noBody());
}

QCoro::Task<void> HTTP::updateRoomPositions(QString placeID, RoomPositions positions)
{
    // Turns the map into a list with one element per entry: the key becomes room_id and the value
    // supplies x, y and scale. For example, the entry "r1" → {1, 2, 0.5} becomes
    // {"x":1,"y":2,"scale":0.5,"room_id":"r1"}.
    QList<Requester::UpdateRoomPositionBody> list;
    list.reserve(positions.size());
    for (auto it = positions.cbegin(); it != positions.cend(); ++it)
        list.append(Requester::UpdateRoomPositionBody{it.value().x, it.value().y, it.value().scale,
                                                      it.key()});
    // An empty map still sends the PUT, with an empty list as its body.
    auto endpoint = Endpoint::updateRoomPositions(std::move(placeID));
    auto body = std::optional(std::move(list));
    co_await m_requester->sendRequest(std::move(endpoint), Method::put, noHeaders(),
                                      std::move(body));
}

QCoro::Task<Types::Room> HTTP::createRoom(QString placeID, QString name)
{
    // The place ID selects the endpoint, only the name goes in the body, and the reply decodes as
    // the new Room.
    auto endpoint = Endpoint::createRoom(std::move(placeID));
    auto body = std::optional(Requester::CreateRoomBody{std::move(name)});
    co_return co_await m_requester->sendRequest(std::move(endpoint), Method::post, noHeaders(),
                                                std::move(body), Requester::expecting<Types::Room>);
}

QCoro::Task<void> HTTP::deleteRoom(QString placeID, QString roomID)
{
    auto endpoint = Endpoint::deleteRoom(std::move(placeID), std::move(roomID));
    co_await m_requester->sendRequest(std::move(endpoint), Method::delete_, noHeaders(), noBody());
}

QCoro::Task<void> HTTP::placeNodra(QString serialNumber, QString placeIdentifier,
                                   QString roomIdentifier)
{
    // The place and room IDs form the endpoint and the serial number goes in the body. removeNodra
    // below puts all three in the endpoint and sends no body.
    auto endpoint = Endpoint::placeNodra(std::move(placeIdentifier), std::move(roomIdentifier));
    auto body = std::optional(Requester::PlaceNodraBody{std::move(serialNumber)});
    co_await m_requester->sendRequest(std::move(endpoint), Method::post, noHeaders(),
                                      std::move(body));
}

QCoro::Task<void> HTTP::removeNodra(QString serialNumber, QString placeIdentifier,
                                    QString roomIdentifier)
{
    auto endpoint = Endpoint::removeNodra(std::move(placeIdentifier), std::move(roomIdentifier),
                                          std::move(serialNumber));
    co_await m_requester->sendRequest(std::move(endpoint), Method::delete_, noHeaders(), noBody());
}

QCoro::Task<void> HTTP::updateReferenceCircle(QString placeIdentifier, QString roomIdentifier,
                                              Types::Room::ReferenceCircle referenceCircle)
{
    // Setting the reference circle is a PUT on the room's own endpoint, with only reference_circle
    // in the body.
    auto endpoint = Endpoint::updateRoom(std::move(placeIdentifier), std::move(roomIdentifier));
    auto body = std::optional(Requester::UpdateReferenceCircleBody{referenceCircle});
    co_await m_requester->sendRequest(std::move(endpoint), Method::put, noHeaders(),
                                      std::move(body));
}

QCoro::Task<Types::BondingIntermediate> HTTP::startBonding(QString deviceToken)
{
    auto body = std::optional(Requester::BondingStartBody{std::move(deviceToken)});
    co_return co_await m_requester->sendRequest(Endpoint::bondingStart(), Method::post, noHeaders(),
                                                std::move(body),
                                                Requester::expecting<Types::BondingIntermediate>);
}

QCoro::Task<Types::BondingTokenResult> HTTP::endBonding(QString bondingTokenDevice)
{
    auto body = std::optional(Requester::BondingEndBody{std::move(bondingTokenDevice)});
    co_return co_await m_requester->sendRequest(Endpoint::bondingEnd(), Method::post, noHeaders(),
                                                std::move(body),
                                                Requester::expecting<Types::BondingTokenResult>);
}

QCoro::Task<void> HTTP::unbond(QString serialNumber)
{
    // Unbonding deletes by serial number through the bonding endpoint, with no body.
    auto endpoint = Endpoint::bonding(std::move(serialNumber));
    co_await m_requester->sendRequest(std::move(endpoint), Method::delete_, noHeaders(), noBody());
}

QCoro::Task<QString> HTTP::startDebugSession()
{
    // The reply decodes as StartDebugSessionResponse, and only its sessionID is returned, so
    // callers see a plain string.
    const auto response = co_await m_requester->sendRequest(
        Endpoint::startDebugSession(), Method::post, noHeaders(), noBody(),
        Requester::expecting<Requester::StartDebugSessionResponse>);
    co_return response.sessionID;
}

QCoro::Task<QUrl> HTTP::requestAppLogUpload(QString debugSessionID, QString deviceID)
{
    auto body = std::optional(
        Requester::AppLogsRequest{std::move(debugSessionID), std::move(deviceID)});
    // Only the reply's presignedUploadURL is passed on; this call itself uploads nothing.
    const auto response = co_await m_requester->sendRequest(
        Endpoint::appLogs(), Method::post, noHeaders(), std::move(body),
        Requester::expecting<Requester::AppLogsResponse>);
    co_return response.presignedUploadURL;
}

QCoro::Task<void> HTTP::uploadCrashReport(QString crashReport)
{
    Requester::Headers headers;
    // The key is looked up on every call, so a changed setting applies to the next upload. In test
    // the header goes out empty unless a setting supplies a key.
    headers.insert(QStringLiteral("x-olvane-api-key"), crashReportAPIKey(m_environment));
    auto body = std::optional(Requester::UploadCrashReportBody{std::move(crashReport)});
    co_await m_requester->sendRequest(Endpoint::uploadCrashReport(), Method::post,
                                      std::move(headers), std::move(body));
}

QCoro::Task<void> HTTP::uploadLogs(QString debugSessionID, QString deviceID, QString logs)
{
    auto body = std::optional(Requester::UploadLogsBody{std::move(debugSessionID),
                                                        std::move(deviceID), std::move(logs)});
    co_await m_requester->sendRequest(Endpoint::uploadLogs(), Method::post, noHeaders(),
                                      std::move(body));
}

QCoro::Task<QByteArray> HTTP::sendRPCMessage(QString serialNumber, QByteArray message)
{
    Requester::Headers headers;
    // The Content-Type header declares the body as application/jws. sendRawRequest takes the
    // message bytes and returns a QByteArray instead of a decoded type.
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/jws"));
    auto endpoint = Endpoint::nodraRPC(std::move(serialNumber));
    co_return co_await m_requester->sendRawRequest(std::move(endpoint), Method::post,
                                                   std::move(headers), std::move(message));
}

} // namespace OlvaneCloud::ServiceHandlers
