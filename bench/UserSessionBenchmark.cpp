// Two roads of the large generated place tree (about 3 MB, 4,500 entities) into a
// user session's account model, each against decoding the same tree text with the
// JSON layer, as a user of the library would to get the records, in one run and on
// the same thread, interleaved so both see the same load:
//   - a "PLACE_CHANGED" published on a local mosquitto over TLS (by an in-process
//     client) until the model publishes the new snapshot on the main thread: the
//     session reads the message, decodes the tree, the backing manager converts it
//     and the model applies and publishes it;
//   - restoring the account from its folder (its "places.json" holding the tree)
//     until the model's first publication of the tree.
// Counters: the medians in milliseconds and their ratios to the decode (goals: at
// most 1.5 and 1.3); made_ms is the restoring call itself (the file is read and
// decoded inside it); a third run times the conversion and the model's merge alone. Log lines go to a handler that drops them. The cloud is an
// in-process fake that refuses the place tree, so only the roads above fill the
// model; the keychain is the in-memory one.

#include "JSON/Coding.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Types/Places.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/UserSession.h"
#include "Storage/AccountStorage.h"
#include "Storage/BackingManager.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"

#include "BrokerPublisher.h"
#include "FakeCloud.h"
#include "FakeKeychain.h"
#include "HTTPFake.h"
#include "MosquittoBroker.h"
#include "PlaceTreeGenerator.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using TestSupport::FakeCloud;

constexpr int rounds = 15;
const QString topic = QStringLiteral("user/user-1/notification");

class DroppingHandler final : public Logging::LogHandler {
public:
    DroppingHandler() { setLogLevel(Logging::Level::info); }
    void log(Logging::Level, const QString&, const Logging::Metadata&, const char*, const char*, const char*,
             int) override
    {
    }
};

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 30s)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

struct Fixture {
    TestSupport::ScopedKeychain keychain;
    TestSupport::TempDir root;
    QByteArray tree = TestSupport::PlaceTreeGenerator::generate();
    qsizetype treePlaces = JSON::decode<OlvaneCloud::Types::Places>(tree).places.size();
    QString token = QString::fromLatin1(FakeCloud::accessToken(QStringLiteral("user-1"), 1'900'000'000));
    TestSupport::MosquittoBroker broker{{{QStringLiteral("user-1"), token}}};
    TestSupport::HTTPFake cloud;
    UserSession::Configuration configuration;
    std::unique_ptr<TestSupport::BrokerPublisher> publisher;

    bool start()
    {
        if (!broker.start())
            return false;
        publisher = std::make_unique<TestSupport::BrokerPublisher>(broker);
        if (!publisher->connect())
            return false;
        const auto json = [](const nlohmann::json& document) { return QByteArray::fromStdString(document.dump()); };
        cloud.answer(QStringLiteral("POST"), QStringLiteral("/v1/user/login/new_token"), 200,
                     json({{"session_id", "session-1"}, {"access_token", token.toStdString()}}));
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/places"), 404, "{}");
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/user/info"), 200, json(FakeCloud::userInfoDocument()));
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/v1/user/preferences"), 200, "{}");
        configuration.httpRequestHandler = Core::Customizable<std::shared_ptr<HTTPRequestHandler>>::value(cloud.handler());
        configuration.paths = UserSessionPaths{root.filePath(QStringLiteral("Documents")),
                                               root.filePath(QStringLiteral("Caches")),
                                               QStringLiteral("com.olvane.OlvaneStudio")};
        configuration.mqttOptions.host = broker.host();
        configuration.mqttOptions.port = broker.port();
        configuration.mqttOptions.caFile = broker.caFile();
        return true;
    }

    // A stored account whose "places.json" holds the large tree.
    UserSessionIdentifier storedAccount()
    {
        const UserSessionIdentifier identifier(QStringLiteral("restored-1"));
        ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), identifier.rawValue());
        const QString directory = *configuration.paths.accountDirectory(identifier.rawValue());
        AccountDirectory::make(directory);
        AccountInfo{AccountInfo::FormatVersion::v2, identifier, OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")},
                    UserSessionEnvironment::test}
            .write(directory);
        QFile file(QDir(directory).filePath(QStringLiteral("places.json")));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(R"({"formatVersion":1,"places":)") + tree + '}');
        return identifier;
    }
};

Fixture* fixture = nullptr;

double decodeOnce()
{
    const auto start = Clock::now();
    const auto decoded = JSON::decode<OlvaneCloud::Types::Places>(fixture->tree);
    benchmark::DoNotOptimize(decoded);
    return milliseconds(Clock::now() - start);
}

void BM_PlaceChangedToPublication(benchmark::State& state)
{
    ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), QStringLiteral("session-1"));
    auto session = UserSession::create(OlvaneCloud::Types::Session{QStringLiteral("session-1"), fixture->token},
                                       fixture->configuration);
    int publications = 0;
    Clock::time_point published;
    Core::Subscription following = session->accountStorage()->snapshotPublisher().sink([&](const auto&) {
        ++publications;
        published = Clock::now();
    });
    if (!runUntil([&] { return session->mqttSession()->connectionState() == MQTTSession::ConnectionState::connected; })) {
        state.SkipWithError("the session did not connect");
        return;
    }
    // Let the start-up reports settle.
    runUntil([] { return false; }, std::chrono::seconds(1));
    const QByteArray message = QByteArray(R"({"type":"PLACE_CHANGED","details":)") + fixture->tree + '}';

    for (auto _ : state) {
        std::vector<double> decode, road;
        for (int round = 0; round < rounds; ++round) {
            decode.push_back(decodeOnce());
            const int before = publications;
            const auto sent = Clock::now();
            fixture->publisher->publish(topic, message);
            if (!runUntil([&] { return publications > before; })) {
                state.SkipWithError("no publication");
                return;
            }
            road.push_back(milliseconds(published - sent));
            // The file backing writes the tree after the publication: let it finish.
            session->accountStorage()->backingManager().waitUntilIdle();
        }
        state.counters["decode_ms"] = median(decode);
        state.counters["place_changed_ms"] = median(road);
        state.counters["ratio"] = median(road) / median(decode);
    }
    if (session->accountStorage()->places()->elements().size() != fixture->treePlaces)
        state.SkipWithError("the model does not hold the tree");
}

void BM_RestoreToFirstPublication(benchmark::State& state)
{
    const UserSessionIdentifier identifier = fixture->storedAccount();
    for (auto _ : state) {
        std::vector<double> decode, road, made;
        for (int round = 0; round < rounds; ++round) {
            decode.push_back(decodeOnce());
            bool shown = false;
            Clock::time_point published;
            const auto start = Clock::now();
            auto session = UserSession::restore(identifier, fixture->configuration);
            made.push_back(milliseconds(Clock::now() - start));
            Core::Subscription following = session->accountStorage()->snapshotPublisher().sink([&](const auto& snapshot) {
                if (!shown && snapshot.places.size() == fixture->treePlaces) {
                    shown = true;
                    published = Clock::now();
                }
            });
            if (!runUntil([&] { return shown; })) {
                state.SkipWithError("the stored tree was not published");
                return;
            }
            road.push_back(milliseconds(published - start));
            following.cancel();
            session->accountStorage()->backingManager().waitUntilIdle();
            session.reset();
            runUntil([] { return false; }, std::chrono::seconds(0));
        }
        state.counters["decode_ms"] = median(decode);
        state.counters["restore_ms"] = median(road);
        state.counters["made_ms"] = median(made);
        state.counters["ratio"] = median(road) / median(decode);
    }
}

// The steps both roads share after the decode, for reading the figures above: the
// backing manager's conversion of the tree into a model update, and the model's
// merge and publication of it.
void BM_StepsAfterTheDecode(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> decode, conversion, apply;
        for (int round = 0; round < rounds; ++round) {
            auto start = Clock::now();
            const auto tree = JSON::decode<OlvaneCloud::Types::Places>(fixture->tree);
            decode.push_back(milliseconds(Clock::now() - start));
            start = Clock::now();
            const auto update = Storage::BackingManager::update(tree);
            conversion.push_back(milliseconds(Clock::now() - start));
            auto model = Storage::AccountStorage::create({});
            start = Clock::now();
            model->apply(update);
            apply.push_back(milliseconds(Clock::now() - start));
        }
        state.counters["decode_ms"] = median(decode);
        state.counters["conversion_ms"] = median(conversion);
        state.counters["apply_ms"] = median(apply);
    }
}

BENCHMARK(BM_PlaceChangedToPublication)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreToFirstPublication)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepsAfterTheDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    if (!instance.start()) {
        std::fprintf(stderr, "the broker did not come up\n");
        return 1;
    }
    fixture = &instance;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
