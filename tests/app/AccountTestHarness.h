#pragma once

// Accounts over in-process peers for the application's widget tests: the cloud
// answered by an HTTP fake (which knows no places and no user, so the test alone
// fills each account's model), notification clients that connect nowhere, the
// in-memory keychain and account folders in a temporary folder. The shared account
// list uses these endpoints and is discarded when the harness goes; the harness then
// waits until everything its accounts started has finished, so a peer the accounts
// talk to (a FakeCloud given to useCloud()) must outlive it: declare it first.

#include "HTTP/RequestHandlers/URLSession.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Types/Places.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "Shared/Accounts/AccountManager.h"
#include "Storage/AccountStorage.h"
#include "Storage/BackingManager.h"

#include "../speaker-library/Session/MQTT/MQTTTestDoubles.h"
#include "FakeCloud.h"
#include "FakeKeychain.h"
#include "HTTPFake.h"
#include "TestSupport.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

namespace AppTests {

using TestSupport::FakeCloud;

// Runs what is pending, deferred deletions included (a test body runs outside any
// event loop, where deleteLater() alone never deletes).
inline void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        TestSupport::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

struct AccountHarness {
    AccountHarness()
    {
        cloud.answer(QStringLiteral("POST"), QStringLiteral("/v1/user/login/new_token"), 200,
                     QByteArray::fromStdString(FakeCloud::sessionDocument().dump()));
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/places"), 404, "{}");
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/user/info"), 404, "{}");
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/v1/user/preferences"), 404, "{}");
        endpoints.paths = UserSessionPaths{root.filePath(QStringLiteral("Documents")),
                                           root.filePath(QStringLiteral("Caches")),
                                           QStringLiteral("com.olvane.OlvaneStudio")};
        endpoints.cloudRequestHandler = cloud.handler();
        endpoints.mqttOptions.clientFactory = clients.factory();
        AccountManager::setSharedEndpoints(endpoints);
    }
    ~AccountHarness()
    {
        if (AccountManager::isSharedMade()) {
            for (const auto& account : AccountManager::shared().accounts())
                account->releaseWindowControllers();
        }
        // Also an account that left the list with its windows open (its session signed
        // itself out): the windows hold it, and it its session.
        for (const auto& made : signedIn) {
            if (const auto account = made.lock())
                account->releaseWindowControllers();
        }
        AccountManager::discardShared();
        AccountManager::setSharedEndpoints({});
        settle();
        // Requests the accounts sent finish here, not in a later test (or never, after
        // the last one).
        TestSupport::waitUntil([this] { return cloud.unanswered() == 0; });
        waitUntilAccountsHaveFinished();
        settle();
    }

    // Every account, and the sign-in, talks to the cloud instead of the HTTP fake.
    void useCloud(const FakeCloud& peer)
    {
        endpoints.cloudRequestHandler = std::make_shared<HTTP::RequestHandlers::URLSession>(
            HTTP::RequestHandlers::URLSession::sharedSession(), peer.clientConfiguration());
        endpoints.cloudServers = [host = peer.host(), port = peer.port()](OlvaneCloud::ServiceHandlers::Environment) {
            return OlvaneCloudRequester::Server{host, port};
        };
        AccountManager::setSharedEndpoints(endpoints);
    }

    // A signed-in account, as the sign-in leaves it: its device key confirmed.
    std::shared_ptr<Account> signIn(const QString& sessionID = QStringLiteral("session-1"))
    {
        ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), sessionID);
        const QString token = QString::fromLatin1(FakeCloud::accessToken(QStringLiteral("user-1"), 1'900'000'000));
        auto account = Account::create(OlvaneCloud::Types::Session{sessionID, token}, std::nullopt, endpoints);
        signedIn.append(account);
        return account;
    }
    // A signed-in account in the shared list.
    std::shared_ptr<Account> signInListed(const QString& sessionID = QStringLiteral("session-1"))
    {
        auto account = signIn(sessionID);
        AccountManager::shared().append(account);
        return account;
    }
    // Accounts stored by an earlier run: their folders, keys and the stored list.
    void storeAccounts(const QStringList& sessionIDs)
    {
        for (const QString& sessionID : sessionIDs)
            signIn(sessionID);
        AccountIdentifierList::save(sessionIDs);
        for (int turn = 0; turn < 3; ++turn)
            TestSupport::processEvents();
    }

    QString accountDirectory(const QString& sessionID) const { return *endpoints.paths.accountDirectory(sessionID); }

    // Every account's request chain holds the handler at its bottom, and so does each
    // task still running in one (a fetch that outlived its account, or a retry waiting
    // out its back-off). Once nothing but the harness's own fake holds it, nothing the
    // accounts started still talks to a peer, writes to the account folders or waits
    // on a timer that ends with the program.
    void waitUntilAccountsHaveFinished()
    {
        const long ownHolders = endpoints.cloudRequestHandler == cloud.handler() ? 1 : 0;
        const std::weak_ptr<HTTPRequestHandler> bottom = std::exchange(endpoints.cloudRequestHandler, nullptr);
        const bool finished = TestSupport::waitUntil([&] { return bottom.use_count() <= ownHolders; },
                                                     std::chrono::seconds(30));
        EXPECT_TRUE(finished) << "an account, or a task one started, still held its cloud handler 30 s after the test";
    }

    TestSupport::ScopedKeychain keychain;
    TestSupport::TempDir root;
    TestSupport::HTTPFake cloud;
    MQTTTest::FakeClients clients;
    AccountEndpoints endpoints;
    QList<std::weak_ptr<Account>> signedIn;
};

// A place tree: places of (identifier, name) with rooms of (identifier, name).
struct RoomSpec {
    const char* place;
    const char* identifier;
    const char* name;
};

inline OlvaneCloud::Types::Places places(const QList<std::pair<const char*, const char*>>& placeList,
                                         const QList<RoomSpec>& rooms)
{
    nlohmann::json tree{{"places", nlohmann::json::array()}, {"unassigned_nodras", nlohmann::json::array()}};
    for (const auto& [identifier, name] : placeList) {
        nlohmann::json place = FakeCloud::placeDocument(QString::fromLatin1(identifier), QString::fromUtf8(name));
        for (const RoomSpec& room : rooms) {
            if (qstrcmp(room.place, identifier) == 0)
                place["rooms"].push_back(FakeCloud::roomDocument(QString::fromLatin1(room.place),
                                                                 QString::fromLatin1(room.identifier),
                                                                 QString::fromUtf8(room.name)));
        }
        tree["places"].push_back(place);
    }
    return JSON::decode<OlvaneCloud::Types::Places>(QByteArray::fromStdString(tree.dump()));
}

// Replaces the account's model by the tree.
inline void setPlaces(const Account& account, const OlvaneCloud::Types::Places& tree)
{
    account.userSession()->accountStorage()->apply(Storage::BackingManager::update(tree));
}

inline OlvaneCloud::Types::UserInfo userInfo(std::optional<QString> firstName, std::optional<QString> lastName,
                                             const QString& phone = QStringLiteral("+12015550123"))
{
    OlvaneCloud::Types::UserInfo info;
    info.olvaneID = OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")};
    info.firstName = std::move(firstName);
    info.lastName = std::move(lastName);
    info.phoneNumber = OlvaneCloud::Types::PhoneNumber{phone};
    return info;
}

inline void setUserInfo(const Account& account, const OlvaneCloud::Types::UserInfo& info)
{
    Storage::AccountStorage::Update update;
    update.userInfo = info;
    account.userSession()->accountStorage()->apply(update);
}

} // namespace AppTests
