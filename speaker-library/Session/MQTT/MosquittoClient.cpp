#include "Session/MQTT/MosquittoClient.h"

#include "Errors/MQTTChannelError.h"
#include "Session/MQTT/MQTTConnectError.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

#include <QHash>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::exception_ptr channelError(int rc)
{
    if (rc == MOSQ_ERR_ERRNO && errno == ECONNREFUSED)
        return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::connectionRefused));
    QString message = QString::fromUtf8(mosquitto_strerror(rc));
    if (rc == MOSQ_ERR_ERRNO)
        message += QLatin1String(": ") + QString::fromUtf8(std::strerror(errno));
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
        return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::eof, message));
    return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::other, message));
}

std::exception_ptr requestTimedOut(const char* what)
{
    return std::make_exception_ptr(MQTTChannelError(
        MQTTChannelError::Case::other, QStringLiteral("no answer to %1 in time").arg(QLatin1String(what))));
}

struct Pending {
    MQTTClient::Completion completion;
    Clock::time_point deadline;
};

} // namespace

struct MosquittoClient::Private {
    Configuration configuration;
    mosquitto* handle = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};

    // Guards everything below. Never held while calling libmosquitto or a callback.
    std::mutex mutex;
    bool started = false;
    bool connected = false;
    bool closeReported = false;
    std::optional<Pending> connectRequest;
    std::optional<Pending> disconnectRequest;
    std::map<int, Pending> subscribeRequests;
    std::map<int, std::exception_ptr> earlySubscribeResults;
    std::vector<std::pair<QString, PublishListener>> publishListeners;
    std::vector<std::pair<QString, CloseListener>> closeListeners;

    static Private& of(void* object) { return *static_cast<Private*>(object); }

    void finishConnect(std::exception_ptr error)
    {
        std::optional<Pending> request;
        {
            std::lock_guard lock(mutex);
            request.swap(connectRequest);
            if (!error)
                connected = true;
        }
        if (request && request->completion)
            request->completion(error);
    }

    void finishDisconnect(std::exception_ptr error)
    {
        std::optional<Pending> request;
        {
            std::lock_guard lock(mutex);
            request.swap(disconnectRequest);
        }
        if (request && request->completion)
            request->completion(error);
    }

    void finishSubscribe(int mid, std::exception_ptr error)
    {
        Completion completion;
        {
            std::lock_guard lock(mutex);
            auto found = subscribeRequests.find(mid);
            if (found == subscribeRequests.end()) {
                // The answer came before subscribe() had recorded the request.
                earlySubscribeResults[mid] = error;
                return;
            }
            completion = std::move(found->second.completion);
            subscribeRequests.erase(found);
        }
        if (completion)
            completion(error);
    }

    void reportClose(std::exception_ptr error)
    {
        std::vector<std::pair<QString, CloseListener>> listeners;
        {
            std::lock_guard lock(mutex);
            if (!connected || closeReported)
                return;
            closeReported = true;
            connected = false;
            listeners = closeListeners;
        }
        for (const auto& [name, listener] : listeners)
            listener(error);
    }

    void failEverythingPending(std::exception_ptr error)
    {
        std::optional<Pending> connectPending;
        std::optional<Pending> disconnectPending;
        std::map<int, Pending> subscribes;
        {
            std::lock_guard lock(mutex);
            connectPending.swap(connectRequest);
            disconnectPending.swap(disconnectRequest);
            subscribes.swap(subscribeRequests);
        }
        if (connectPending && connectPending->completion)
            connectPending->completion(error);
        for (auto& [mid, pending] : subscribes) {
            if (pending.completion)
                pending.completion(error);
        }
        // A disconnect asked for has happened once the connection is gone.
        if (disconnectPending && disconnectPending->completion)
            disconnectPending->completion(nullptr);
    }

    void checkDeadlines()
    {
        const auto now = Clock::now();
        bool connectExpired = false;
        bool disconnectExpired = false;
        std::vector<int> expiredSubscribes;
        {
            std::lock_guard lock(mutex);
            connectExpired = connectRequest && connectRequest->deadline <= now;
            disconnectExpired = disconnectRequest && disconnectRequest->deadline <= now;
            for (const auto& [mid, pending] : subscribeRequests) {
                if (pending.deadline <= now)
                    expiredSubscribes.push_back(mid);
            }
        }
        if (connectExpired) {
            stopping = true;
            finishConnect(std::make_exception_ptr(
                MQTTChannelError::connectTimeout(configuration.connectTimeout)));
        }
        if (disconnectExpired)
            finishDisconnect(requestTimedOut("the disconnect"));
        for (int mid : expiredSubscribes)
            finishSubscribe(mid, requestTimedOut("the subscription"));
    }

    void run()
    {
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     configuration.sessionExpiryInterval);
        const QByteArray host = configuration.host.toUtf8();
        int rc = mosquitto_connect_bind_v5(handle, host.constData(), configuration.port,
                                           static_cast<int>(configuration.keepAlive.count()),
                                           nullptr, properties);
        mosquitto_property_free_all(&properties);
        if (rc != MOSQ_ERR_SUCCESS) {
            failEverythingPending(channelError(rc));
            return;
        }
        while (!stopping.load()) {
            rc = mosquitto_loop(handle, 50, 1);
            checkDeadlines();
            if (rc != MOSQ_ERR_SUCCESS)
                break;
        }
        const std::exception_ptr error = rc == MOSQ_ERR_SUCCESS ? nullptr : channelError(rc);
        reportClose(error);
        failEverythingPending(error ? error : channelError(MOSQ_ERR_NO_CONN));
    }

    static void onConnect(mosquitto*, void* object, int reasonCode, int, const mosquitto_property*)
    {
        auto& self = of(object);
        if (reasonCode == 0) {
            self.finishConnect(nullptr);
            return;
        }
        self.stopping = true;
        self.finishConnect(std::make_exception_ptr(MQTTConnectError(reasonCode)));
    }

    static void onDisconnect(mosquitto*, void* object, int reasonCode, const mosquitto_property*)
    {
        auto& self = of(object);
        self.stopping = true;
        self.reportClose(reasonCode == 0 ? nullptr : channelError(MOSQ_ERR_CONN_LOST));
        self.finishDisconnect(nullptr);
    }

    static void onSubscribe(mosquitto*, void* object, int mid, int count, const int* granted,
                            const mosquitto_property*)
    {
        std::exception_ptr error;
        if (count < 1 || granted[0] >= 128) {
            error = std::make_exception_ptr(MQTTChannelError(
                MQTTChannelError::Case::other,
                QStringLiteral("subscription refused (%1)").arg(count < 1 ? -1 : granted[0])));
        }
        of(object).finishSubscribe(mid, error);
    }

    static void onMessage(mosquitto*, void* object, const mosquitto_message* message,
                          const mosquitto_property*)
    {
        auto& self = of(object);
        std::vector<std::pair<QString, PublishListener>> listeners;
        {
            std::lock_guard lock(self.mutex);
            listeners = self.publishListeners;
        }
        const Message received{QString::fromUtf8(message->topic),
                               QByteArray(static_cast<const char*>(message->payload),
                                          message->payloadlen)};
        for (const auto& [name, listener] : listeners)
            listener(received);
    }
};

std::shared_ptr<MosquittoClient> MosquittoClient::make(const Configuration& configuration)
{
    return std::shared_ptr<MosquittoClient>(new MosquittoClient(configuration));
}

MosquittoClient::MosquittoClient(const Configuration& configuration) : d(std::make_unique<Private>())
{
    initialiseLibrary();
    d->configuration = configuration;
    const QByteArray identifier = configuration.clientIdentifier.toUtf8();
    d->handle = mosquitto_new(identifier.constData(), false, d.get());
    if (!d->handle)
        return;
    mosquitto_int_option(d->handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_threaded_set(d->handle, true);
    mosquitto_username_pw_set(d->handle, configuration.username.toUtf8().constData(),
                              configuration.password.toUtf8().constData());
    const QByteArray caFile = configuration.caFile.toUtf8();
    if (caFile.isEmpty())
        mosquitto_tls_set(d->handle, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
    else
        mosquitto_tls_set(d->handle, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_tls_opts_set(d->handle, SSL_VERIFY_PEER, "tlsv1.2", nullptr);
    mosquitto_tls_insecure_set(d->handle, false);
    mosquitto_connect_v5_callback_set(d->handle, &Private::onConnect);
    mosquitto_disconnect_v5_callback_set(d->handle, &Private::onDisconnect);
    mosquitto_subscribe_v5_callback_set(d->handle, &Private::onSubscribe);
    mosquitto_message_v5_callback_set(d->handle, &Private::onMessage);
}

MosquittoClient::~MosquittoClient()
{
    d->stopping = true;
    if (d->thread.joinable()) {
        if (d->thread.get_id() == std::this_thread::get_id())
            d->thread.detach(); // the loop has ended; it released the last reference
        else
            d->thread.join();
    }
    if (d->handle)
        mosquitto_destroy(d->handle);
}

void MosquittoClient::connect(Completion completion)
{
    {
        std::lock_guard lock(d->mutex);
        if (d->started || !d->handle) {
            const bool noHandle = !d->handle;
            // Each client connects once; the session makes a new one per attempt.
            if (completion)
                completion(std::make_exception_ptr(MQTTChannelError(
                    noHandle ? MQTTChannelError::Case::other : MQTTChannelError::Case::alreadyClosed,
                    noHandle ? QStringLiteral("cannot create the client") : QString())));
            return;
        }
        d->started = true;
        d->connectRequest = Pending{std::move(completion),
                                    Clock::now() + d->configuration.connectTimeout};
    }
    // The thread keeps the client alive until its loop has ended.
    d->thread = std::thread([self = shared_from_this()] { self->d->run(); });
}

void MosquittoClient::subscribe(const QString& topicFilter, int qos, Completion completion)
{
    int mid = 0;
    const int rc = mosquitto_subscribe_v5(d->handle, &mid, topicFilter.toUtf8().constData(), qos,
                                          0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (completion)
            completion(channelError(rc));
        return;
    }
    std::optional<std::exception_ptr> early;
    {
        std::lock_guard lock(d->mutex);
        auto found = d->earlySubscribeResults.find(mid);
        if (found != d->earlySubscribeResults.end()) {
            early = found->second;
            d->earlySubscribeResults.erase(found);
        } else {
            d->subscribeRequests[mid] =
                Pending{std::move(completion), Clock::now() + d->configuration.requestTimeout};
        }
    }
    if (early && completion)
        completion(*early);
}

void MosquittoClient::addPublishListener(const QString& name, PublishListener listener)
{
    std::lock_guard lock(d->mutex);
    d->publishListeners.emplace_back(name, std::move(listener));
}

void MosquittoClient::addCloseListener(const QString& name, CloseListener listener)
{
    std::lock_guard lock(d->mutex);
    d->closeListeners.emplace_back(name, std::move(listener));
}

void MosquittoClient::disconnect(Completion completion)
{
    bool connected = false;
    {
        std::lock_guard lock(d->mutex);
        connected = d->connected;
        if (connected)
            d->disconnectRequest =
                Pending{std::move(completion), Clock::now() + d->configuration.requestTimeout};
    }
    if (!connected) {
        if (completion)
            completion(nullptr);
        return;
    }
    mosquitto_disconnect(d->handle);
}

void MosquittoClient::shutdown()
{
    d->stopping = true;
    if (!d->thread.joinable())
        return;
    if (d->thread.get_id() == std::this_thread::get_id()) {
        // The loop thread cannot join itself: finish on another thread.
        std::thread([self = shared_from_this()] { self->shutdown(); }).detach();
        return;
    }
    mosquitto_disconnect(d->handle);
    d->thread.join();
}
