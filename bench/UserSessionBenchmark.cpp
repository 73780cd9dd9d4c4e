// Two roads of the large generated place tree (about 3 MB, 4,500 entities) into a
// user session's account model, each against its anchor as a user of the libraries
// would write it, doing the same work, in one run, the two sides interleaved (the
// order alternating from round to round, after one untimed round of each) so both
// see the same load; medians of 15 rounds. Every wait sleeps in the event loop or on
// a condition variable; nothing polls.
//   - "PLACE_CHANGED": the same message (the tree under "details", 3.1 MB) published
//     on a local mosquitto over TLS by an in-process client, at QoS 1. Ours: the
//     session's subscriber until the model publishes the new snapshot on the main
//     thread (the session reads the message, decodes the tree, the backing manager
//     converts it and the model applies and publishes it). Anchor: a plain
//     libmosquitto subscriber (its callback on its own network thread, as the
//     session's is) on a topic of its own, which decodes the same message with the
//     JSON layer in its callback. Goal: at most 1.3 x.
//   - Restore: restoring the account from its folder (its "places.json" holding the
//     tree) until the model's first publication of the tree. Anchor: reading that
//     same "places.json" and decoding it with the JSON layer. Goal: at most 1.5 x.
//     made_ms is the restoring call itself.
// A third run times the conversion and the model's merge alone. Log lines go to a
// handler that drops them. The cloud is an in-process fake that refuses the place
// tree, so only the roads above fill the model; the keychain is the in-memory one.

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
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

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

// Runs the event loop until the condition holds or the limit passes; the condition
// is looked at whenever events have been handled, and at least every 10 ms.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = Clock::now() + limit;
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Ends a wait in the event loop from a handler on the main thread.
class Wake {
public:
    void set()
    {
        m_done = true;
        if (m_loop)
            m_loop->quit();
    }
    // Sleeps in the event loop until set() or the limit; true when set.
    bool wait(std::chrono::milliseconds limit = 30s)
    {
        if (!m_done) {
            QEventLoop loop;
            m_loop = &loop;
            QTimer::singleShot(limit, &loop, &QEventLoop::quit);
            loop.exec();
            m_loop = nullptr;
        }
        return std::exchange(m_done, false);
    }

private:
    bool m_done = false;
    QEventLoop* m_loop = nullptr;
};

// What a user of the JSON layer decodes a notification into.
struct Notification {
    QString type;
    OlvaneCloud::Types::Places details;
    static Notification fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        return Notification{object.required<QString>("type"), object.required<OlvaneCloud::Types::Places>("details")};
    }
};

// "places.json" as a user of the JSON layer reads it: the tree under "places".
struct StoredTree {
    OlvaneCloud::Types::Places places;
    static StoredTree fromJSON(const JSON::Reader& reader)
    {
        return StoredTree{reader.object().required<OlvaneCloud::Types::Places>("places")};
    }
};

// The anchor of the notification road: a plain libmosquitto subscriber that decodes
// each message in its callback and wakes whoever waits for it.
class PlainSubscriber {
public:
    static constexpr const char* topic = "bench/plain-subscriber";

    ~PlainSubscriber()
    {
        if (!m_client)
            return;
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);
        mosquitto_destroy(m_client);
    }

    bool start(const TestSupport::MosquittoBroker& broker)
    {
        mosquitto_lib_init();
        m_client = mosquitto_new("bench-plain-subscriber", true, this);
        mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_username_pw_set(m_client, TestSupport::MosquittoBroker::publisherUser().toUtf8().constData(),
                                  broker.publisherPassword().toUtf8().constData());
        mosquitto_tls_set(m_client, broker.caFile().toUtf8().constData(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_tls_opts_set(m_client, SSL_VERIFY_PEER, "tlsv1.2", nullptr);
        mosquitto_connect_v5_callback_set(m_client, [](mosquitto* client, void*, int, int, const mosquitto_property*) {
            mosquitto_subscribe_v5(client, nullptr, topic, 1, 0, nullptr);
        });
        mosquitto_subscribe_v5_callback_set(m_client, [](mosquitto*, void* object, int, int, const int*,
                                                         const mosquitto_property*) {
            auto* self = static_cast<PlainSubscriber*>(object);
            const std::lock_guard lock(self->m_mutex);
            self->m_subscribed = true;
            self->m_changed.notify_all();
        });
        mosquitto_message_v5_callback_set(m_client, [](mosquitto*, void* object, const mosquitto_message* message,
                                                       const mosquitto_property*) {
            static_cast<PlainSubscriber*>(object)->received(message);
        });
        if (mosquitto_connect(m_client, broker.host().toUtf8().constData(), broker.port(), 60) != MOSQ_ERR_SUCCESS
            || mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS)
            return false;
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 15s, [this] { return m_subscribed; });
    }

    // Waits for the next message after the count given; its decode's end, or nothing.
    std::optional<Clock::time_point> waitBeyond(int count)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, 30s, [&] { return m_count > count; }))
            return std::nullopt;
        return m_decoded;
    }
    int count() const
    {
        const std::lock_guard lock(m_mutex);
        return m_count;
    }
    qsizetype lastPlaces() const
    {
        const std::lock_guard lock(m_mutex);
        return m_places;
    }

private:
    void received(const mosquitto_message* message)
    {
        qsizetype places = -1;
        try {
            const Notification notification = JSON::decode<Notification>(
                QByteArray::fromRawData(static_cast<const char*>(message->payload), message->payloadlen));
            places = notification.details.places.size();
        } catch (const std::exception&) {
        }
        const auto decoded = Clock::now();
        const std::lock_guard lock(m_mutex);
        m_decoded = decoded;
        m_places = places;
        ++m_count;
        m_changed.notify_all();
    }

    mosquitto* m_client = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
    int m_count = 0;
    qsizetype m_places = -1;
    Clock::time_point m_decoded;
};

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
    PlainSubscriber plainSubscriber;

    bool start()
    {
        if (!broker.start())
            return false;
        publisher = std::make_unique<TestSupport::BrokerPublisher>(broker);
        if (!publisher->connect() || !plainSubscriber.start(broker))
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

    QString storedTreeFile;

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
        storedTreeFile = QDir(directory).filePath(QStringLiteral("places.json"));
        QFile file(storedTreeFile);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(R"({"formatVersion":1,"places":)") + tree + '}');
        return identifier;
    }
};

Fixture* fixture = nullptr;

// Runs the anchor and ours once per round, the order alternating, after one untimed
// round of each; each returns its time in milliseconds, or nothing on failure.
template <typename Anchor, typename Ours>
bool interleave(std::vector<double>& anchorTimes, std::vector<double>& ourTimes, Anchor anchor, Ours ours)
{
    if (!anchor() || !ours())
        return false;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const std::optional<double> time = anchor();
                if (!time)
                    return false;
                anchorTimes.push_back(*time);
            } else {
                const std::optional<double> time = ours();
                if (!time)
                    return false;
                ourTimes.push_back(*time);
            }
        }
    }
    return true;
}

void BM_PlaceChangedToPublication(benchmark::State& state)
{
    ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), QStringLiteral("session-1"));
    auto session = UserSession::create(OlvaneCloud::Types::Session{QStringLiteral("session-1"), fixture->token},
                                       fixture->configuration);
    Wake wake;
    bool awaited = false;
    Clock::time_point published;
    Core::Subscription following = session->accountStorage()->snapshotPublisher().sink([&](const auto&) {
        published = Clock::now();
        if (awaited)
            wake.set();
    });
    if (!runUntil([&] { return session->mqttSession()->connectionState() == MQTTSession::ConnectionState::connected; })) {
        state.SkipWithError("the session did not connect");
        return;
    }
    // Let the start-up reports settle.
    runUntil([] { return false; }, 1s);
    const QByteArray message = QByteArray(R"({"type":"PLACE_CHANGED","details":)") + fixture->tree + '}';

    const auto ours = [&]() -> std::optional<double> {
        awaited = true;
        const auto sent = Clock::now();
        fixture->publisher->publish(topic, message);
        const bool arrived = wake.wait();
        awaited = false;
        // The file backing writes the tree after the publication: let it finish.
        session->accountStorage()->backingManager().waitUntilIdle();
        if (!arrived)
            return std::nullopt;
        return milliseconds(published - sent);
    };
    const auto anchor = [&]() -> std::optional<double> {
        const int before = fixture->plainSubscriber.count();
        const auto sent = Clock::now();
        fixture->publisher->publish(QString::fromLatin1(PlainSubscriber::topic), message);
        const auto decoded = fixture->plainSubscriber.waitBeyond(before);
        if (!decoded || fixture->plainSubscriber.lastPlaces() != fixture->treePlaces)
            return std::nullopt;
        return milliseconds(*decoded - sent);
    };
    for (auto _ : state) {
        std::vector<double> plain, road;
        if (!interleave(plain, road, anchor, ours)) {
            state.SkipWithError("a message was not handled");
            return;
        }
        state.counters["plain_ms"] = median(plain);
        state.counters["place_changed_ms"] = median(road);
        state.counters["ratio"] = median(road) / median(plain);
    }
    if (session->accountStorage()->places()->elements().size() != fixture->treePlaces)
        state.SkipWithError("the model does not hold the tree");
}

void BM_RestoreToFirstPublication(benchmark::State& state)
{
    const UserSessionIdentifier identifier = fixture->storedAccount();
    std::vector<double> made;
    const auto ours = [&]() -> std::optional<double> {
        Wake wake;
        bool shown = false;
        Clock::time_point published;
        const auto start = Clock::now();
        auto session = UserSession::restore(identifier, fixture->configuration);
        made.push_back(milliseconds(Clock::now() - start));
        Core::Subscription following = session->accountStorage()->snapshotPublisher().sink([&](const auto& snapshot) {
            if (!shown && snapshot.places.size() == fixture->treePlaces) {
                shown = true;
                published = Clock::now();
                wake.set();
            }
        });
        const bool arrived = wake.wait();
        following.cancel();
        session->accountStorage()->backingManager().waitUntilIdle();
        session.reset();
        QCoreApplication::processEvents();
        if (!arrived)
            return std::nullopt;
        return milliseconds(published - start);
    };
    const auto anchor = [&]() -> std::optional<double> {
        const auto start = Clock::now();
        QFile file(fixture->storedTreeFile);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const StoredTree stored = JSON::decode<StoredTree>(file.readAll());
        const double elapsed = milliseconds(Clock::now() - start);
        return stored.places.places.size() == fixture->treePlaces ? std::optional(elapsed) : std::nullopt;
    };
    for (auto _ : state) {
        std::vector<double> decode, road;
        if (!interleave(decode, road, anchor, ours)) {
            state.SkipWithError("the stored tree was not published");
            return;
        }
        state.counters["read_decode_ms"] = median(decode);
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
