// Notification latency on loopback: from the publish call on a broker client to the
// session subscriber's callback, against its anchor, a plain libmosquitto subscriber
// (what mosquitto_sub does, its callback on its own network thread as the session's
// subscribers are) receiving messages of the same bytes. The broker hands a message to
// its subscribers one after another, so a message shared by both would make them race
// for the first place: here every message has exactly one subscriber. The session
// listens on the account's topic, the plain subscriber on a topic of its own, and the
// same payload goes to each in turn, the order alternating from pair to pair, one
// message at a time (the next once the last has arrived), so the figures are latencies
// under the same load, not queueing. The measuring thread sleeps on a condition
// variable until the receiving thread has stamped the arrival, so it takes no CPU
// from either side while it waits. The first 200 pairs of each size warm both
// sides up and are not counted. Both subscribe at QoS 1 over TLS to a local
// mosquitto; log lines go through the real file log writer at the level an install
// without settings gives. Reported per payload size (90 bytes and 9 KB): medians and
// 90th percentiles of both, the difference of the medians and the median of the
// per-pair differences: the session's own cost (thread hand-off, the read of the
// message's type, the publisher chain).

#include "OlvaneCloud/AccessTokens/AccessToken.h"
#include "Session/MQTT/MQTTSession.h"
#include "logging/LoggingManager.h"

#include "MosquittoBroker.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int warmUpCount = 200; // per size, not counted
constexpr int messageCount = 2000;
constexpr int totalCount = warmUpCount + messageCount;
const QString sessionTopic = QStringLiteral("user/user-1/notification");
const QString rawTopic = QStringLiteral("bench/plain-subscriber");

QString accessTokenText()
{
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const QJsonObject payload{{QStringLiteral("sub"), QStringLiteral("user-1")}, {QStringLiteral("exp"), 1900000000}};
    return part(R"({"alg":"ES256"})") + u'.' + part(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + u'.'
        + part("signature");
}

class FixedToken final : public MQTTTokenSource {
public:
    QCoro::Task<AccessToken> issueToken() override { co_return AccessToken(accessTokenText()); }
    void tokenWasRejected() override {}
    bool isSignedOut() const override { return false; }
};

// Receive times by message number; -1 where none yet. Each is written by one
// receiving thread; the waiting thread sleeps on the condition until its number is in.
struct Arrivals {
    explicit Arrivals(int count) : times(std::size_t(count)) { reset(); }
    void reset()
    {
        for (auto& time : times)
            time.store(-1);
    }
    void record(const QByteArray& payload)
    {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        const int number = sequenceOf(payload);
        if (number < 0 || number >= int(times.size()))
            return;
        {
            std::lock_guard lock(mutex);
            times[std::size_t(number)].store(now);
        }
        arrived.notify_all();
    }
    // Sleeps until the message has arrived, at most the limit.
    bool waitFor(int number, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return times[std::size_t(number)].load() >= 0; });
    }
    static int sequenceOf(const QByteArray& payload)
    {
        // Every payload starts with {"seq":N,
        const int start = int(payload.indexOf(':')) + 1;
        const int end = int(payload.indexOf(',', start));
        bool ok = false;
        const int number = payload.mid(start, end - start).toInt(&ok);
        return ok ? number : -1;
    }
    std::vector<std::atomic<Clock::rep>> times;
    std::mutex mutex;
    std::condition_variable arrived;
};

mosquitto* makeClient(const char* id, const TestSupport::MosquittoBroker& broker, void* object)
{
    mosquitto* client = mosquitto_new(id, true, object);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_username_pw_set(client, TestSupport::MosquittoBroker::publisherUser().toUtf8().constData(),
                              broker.publisherPassword().toUtf8().constData());
    mosquitto_tls_set(client, broker.caFile().toUtf8().constData(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(client, SSL_VERIFY_PEER, "tlsv1.2", nullptr);
    return client;
}

struct Fixture {
    TestSupport::MosquittoBroker broker{{{QStringLiteral("user-1"), accessTokenText()}}};
    std::shared_ptr<MQTTSession> session;
    Core::Subscription subscription;
    Arrivals viaSession{totalCount + 1};
    Arrivals viaRaw{totalCount + 1};
    mosquitto* raw = nullptr;
    mosquitto* publisher = nullptr;
    std::atomic<bool> rawSubscribed{false};

    bool start()
    {
        mosquitto_lib_init();
        if (!broker.start())
            return false;
        MQTTSession::Options options;
        options.host = broker.host();
        options.port = broker.port();
        options.caFile = broker.caFile();
        session = MQTTSession::create(OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")},
                                      MQTTSession::Environment::test, std::make_shared<FixedToken>(),
                                      QStringLiteral("bench-session"), options);
        subscription = session->publisher(MQTTSession::MessageType::placeChanged)
                           .sink([this](const QByteArray& payload) { viaSession.record(payload); });
        session->resume();

        raw = makeClient("bench-raw", broker, this);
        mosquitto_message_v5_callback_set(raw, [](mosquitto*, void* object, const mosquitto_message* message,
                                                  const mosquitto_property*) {
            static_cast<Fixture*>(object)->viaRaw.record(
                QByteArray::fromRawData(static_cast<const char*>(message->payload), message->payloadlen));
        });
        mosquitto_subscribe_v5_callback_set(raw, [](mosquitto*, void* object, int, int, const int*,
                                                    const mosquitto_property*) {
            static_cast<Fixture*>(object)->rawSubscribed = true;
        });
        mosquitto_connect_v5_callback_set(raw, [](mosquitto* client, void*, int, int, const mosquitto_property*) {
            mosquitto_subscribe_v5(client, nullptr, rawTopic.toUtf8().constData(), 1, 0, nullptr);
        });
        publisher = makeClient("bench-publisher", broker, nullptr);
        if (mosquitto_connect(raw, "localhost", broker.port(), 60) != MOSQ_ERR_SUCCESS
            || mosquitto_connect(publisher, "localhost", broker.port(), 60) != MOSQ_ERR_SUCCESS)
            return false;
        mosquitto_loop_start(raw);
        mosquitto_loop_start(publisher);

        // Both receive a probe before measuring starts.
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline) {
            QCoreApplication::processEvents();
            if (rawSubscribed && session->connectionState() == MQTTSession::ConnectionState::connected) {
                publish(sessionTopic, totalCount, R"({"type":"PLACE_CHANGED"})");
                publish(rawTopic, totalCount, R"({"type":"PLACE_CHANGED"})");
                if (viaSession.waitFor(totalCount, 500ms) && viaRaw.waitFor(totalCount, 500ms))
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void stop()
    {
        subscription.cancel();
        session.reset();
        for (mosquitto* client : {raw, publisher}) {
            if (!client)
                continue;
            mosquitto_disconnect(client);
            mosquitto_loop_stop(client, false);
            mosquitto_destroy(client);
        }
    }

    Clock::rep publish(const QString& topic, int number, const QByteArray& rest)
    {
        const QByteArray payload = QByteArray("{\"seq\":") + QByteArray::number(number) + ',' + rest.mid(1);
        const QByteArray topicBytes = topic.toUtf8();
        const Clock::rep sent = Clock::now().time_since_epoch().count();
        mosquitto_publish_v5(publisher, nullptr, topicBytes.constData(), int(payload.size()),
                             payload.constData(), 1, false, nullptr);
        return sent;
    }

};

Fixture* fixture = nullptr;

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(fraction * double(values.size() - 1))];
}

void latency(benchmark::State& state, const QByteArray& message)
{
    const auto micros = [](Clock::rep ticks) {
        return std::chrono::duration<double, std::micro>(Clock::duration(ticks)).count();
    };
    for (auto _ : state) {
        fixture->viaSession.reset();
        fixture->viaRaw.reset();
        std::vector<double> session, raw, added;
        for (int number = 0; number < totalCount; ++number) {
            double latencies[2] = {};
            for (int turn = 0; turn < 2; ++turn) {
                const bool toSession = (turn == 0) == (number % 2 == 0);
                Arrivals& arrivals = toSession ? fixture->viaSession : fixture->viaRaw;
                const Clock::rep sent =
                    fixture->publish(toSession ? sessionTopic : rawTopic, number, message);
                if (!arrivals.waitFor(number, 2s)) {
                    state.SkipWithError("a message did not arrive");
                    return;
                }
                latencies[toSession ? 0 : 1] = micros(arrivals.times[std::size_t(number)].load() - sent);
            }
            if (number < warmUpCount)
                continue;
            session.push_back(latencies[0]);
            raw.push_back(latencies[1]);
            added.push_back(latencies[0] - latencies[1]);
        }
        state.counters["raw_median_us"] = percentile(raw, 0.5);
        state.counters["raw_p90_us"] = percentile(raw, 0.9);
        state.counters["session_median_us"] = percentile(session, 0.5);
        state.counters["session_p90_us"] = percentile(session, 0.9);
        state.counters["added_us"] = percentile(session, 0.5) - percentile(raw, 0.5);
        state.counters["added_pair_median_us"] = percentile(added, 0.5);
        state.counters["bytes"] = double(message.size() + 12);
    }
}

void BM_PreferencesChangedSmall(benchmark::State& state)
{
    // Typed as PLACE_CHANGED so that the one subscriber sees it; 90-odd bytes.
    latency(state, R"({"type":"PLACE_CHANGED","details":{"volume.step":{"value":2},"theme":"dark"}})");
}

void BM_PlaceChangedPlaceTree(benchmark::State& state)
{
    QFile file(TestSupport::fixturePath(QStringLiteral("places.json")));
    file.open(QIODevice::ReadOnly);
    latency(state, QByteArray(R"({"type":"PLACE_CHANGED","details":)") + file.readAll() + '}');
}

BENCHMARK(BM_PreferencesChangedSmall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceChangedPlaceTree)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir logFolder;
    LoggingManager::shared().setLogLevelCallback([](const QString&) { return Logging::Level::debug; });
    LoggingManager::bootstrap({LoggingManager::Destination::file(
        QUrl::fromLocalFile(logFolder.filePath(QStringLiteral("bench.log"))))});
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    if (!instance.start()) {
        std::fprintf(stderr, "broker or subscribers did not come up\n");
        instance.stop();
        return 1;
    }
    fixture = &instance;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    instance.stop();
    return 0;
}
