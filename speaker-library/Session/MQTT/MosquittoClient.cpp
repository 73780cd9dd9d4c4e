/*
 * Runs one MQTT 5 connection over TLS through libmosquitto on a network thread of its own, and
 * turns the library's callbacks into completions and listener calls. connect() starts that thread
 * once, and run() begins a non-blocking connect and then turns mosquitto_loop in short steps.
 * Between turns it checks deadlines, a refused TCP connect and stop requests. Pending connect,
 * disconnect and subscribe requests wait under one mutex with their deadlines, and each is taken
 * out under that lock before its completion runs. Messages that arrive before any publish listener
 * exists are kept, within count and byte limits, and are handed on before newer ones. shutdown()
 * and the destructor stop the loop and wait for the thread.
 */
#include "Session/MQTT/MosquittoClient.h"

#include "Core/Constants.h"
#include "Errors/MQTTChannelError.h"
#include "Session/MQTT/MQTTConnectError.h"
#include "logging/LoggingManager.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long one turn of the network loop waits for the socket; bounds how late a
// deadline or a stop request is noticed.
constexpr int loopTimeoutMilliseconds = 50;
// How long a shutdown lets a queued DISCONNECT go out before it drops the socket.
constexpr auto disconnectGrace = std::chrono::seconds(1);
// Built on first use and shared by every client; function-local static initialisation is
// thread-safe, so several network threads may call this at once.
const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.MQTTClient"));
    return instance;
}

// mosquitto_lib_init runs once per process however many clients are built, on whichever thread
// gets here first.
void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Maps a libmosquitto result and the errno seen with it to a channel error. A refused connect
// becomes connectionRefused whether the library reports an errno failure or a lost or absent
// connection. Other lost connections become eof, and everything else becomes other, with the
// system's text appended for errno failures. Example: MOSQ_ERR_CONN_LOST with errno ECONNREFUSED
// gives connectionRefused; with errno 0 it gives eof.
std::exception_ptr channelError(int rc, int errorNumber)
{
    if (rc == MOSQ_ERR_ERRNO && errorNumber == ECONNREFUSED)
        return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::connectionRefused));
    if ((rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) && errorNumber == ECONNREFUSED)
        return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::connectionRefused));
    QString message = QString::fromUtf8(mosquitto_strerror(rc));
    if (rc == MOSQ_ERR_ERRNO)
        message += QLatin1String(": ") + QString::fromUtf8(std::strerror(errorNumber));
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN)
        return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::eof, message));
    return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::other, message));
}

// For disconnect and subscribe requests whose deadline passed; a connect that runs out of time
// gets its own connectTimeout error instead.
std::exception_ptr requestTimedOut(const char* what)
{
    return std::make_exception_ptr(MQTTChannelError(
        MQTTChannelError::Case::other, QStringLiteral("no answer to %1 in time").arg(QLatin1String(what))));
}

std::exception_ptr closedError()
{
    return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::alreadyClosed));
}

// A request waiting for the broker's answer; checkDeadlines fails it on the first loop turn at or
// after its deadline.
struct Pending {
    MQTTClient::Completion completion;
    Clock::time_point deadline;
};

} // namespace

// State shared by the public methods on callers' threads and by the loop and callbacks on the
// network thread. Completions and listeners are taken out or copied under the mutex and called
// only after it is released, so they can call back into the client without waiting on that mutex.
struct MosquittoClient::Private {
    Configuration configuration;
    // Created by configure() with this Private as libmosquitto's user object, and destroyed by the
    // client's destructor; null when creation failed.
    mosquitto* handle = nullptr;
    // Why the client cannot be used (it then never connects); empty when it can.
    QString setupError;

    // The network thread; started and joined under threadMutex.
    std::mutex threadMutex;
    std::thread thread;
    // Set when the connection is over (closed, refused, timed out): the loop ends.
    std::atomic<bool> ended{false};
    // Set by shutdown(): the loop ends once a queued DISCONNECT is out, or at once
    // when no connection is up.
    std::atomic<bool> stopRequested{false};
    // The TCP connection was up at some point (network thread only).
    bool tcpEstablished = false;

    // Guards everything below. Never held while calling libmosquitto or a callback.
    std::mutex mutex;
    // Set by the first connect(); every later call is refused with alreadyClosed.
    bool started = false;
    // True from a successful CONNACK until reportClose; disconnect() sends a DISCONNECT only while
    // it holds, and a close is reported only for a connection that was up.
    bool connected = false;
    // Latches the first reported close; a close listener added later is called at once with
    // closeError.
    bool closeReported = false;
    std::exception_ptr closeError;
    std::optional<Pending> connectRequest;
    std::optional<Pending> disconnectRequest;
    std::map<int, Pending> subscribeRequests;
    // Answers for message ids that subscribe() had not yet recorded; subscribe() takes its answer
    // from here instead of waiting.
    std::map<int, std::exception_ptr> earlySubscribeResults;
    std::vector<std::pair<QString, PublishListener>> publishListeners;
    std::vector<std::pair<QString, CloseListener>> closeListeners;
    // Messages received while no publish listener exists, oldest first, limited by
    // maximumKeptMessages and maximumKeptBytes; keptBytes is their payload total.
    std::deque<Message> keptMessages;
    qint64 keptBytes = 0;
    // Messages dropped since the kept ones were last handed on.
    qint64 droppedWhileKeeping = 0;

    // Recovers the Private that was passed to mosquitto_new as the user object.
    static Private& of(void* object) { return *static_cast<Private*>(object); }

    // Marks the client connected only on success while a request is still pending, so a CONNACK
    // arriving after the timeout already failed the request leaves connected false.
    void finishConnect(std::exception_ptr error)
    {
        std::optional<Pending> request;
        {
            std::lock_guard lock(mutex);
            request.swap(connectRequest);
            if (!error && request)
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

    // Completes the subscription with that message id on whichever comes first, onSubscribe or
    // checkDeadlines.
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

    // Tells the close listeners once, and only for a connection that came up; a client that never
    // connected reports its failure to the connect completion instead.
    void reportClose(std::exception_ptr error)
    {
        std::vector<std::pair<QString, CloseListener>> listeners;
        {
            std::lock_guard lock(mutex);
            if (!connected || closeReported)
                return;
            closeReported = true;
            closeError = error;
            connected = false;
            listeners = closeListeners;
        }
        for (const auto& [name, listener] : listeners)
            listener(error);
    }

    // Completes every request still waiting once the loop ends: connect and subscriptions with the
    // error, then the disconnect without one.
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

    // Expired requests are collected under the lock and failed after it is released. Example: with
    // connectTimeout 10 s, a connect started at t fails on the first loop turn at or after t+10 s.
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
            // Set before completing so that the loop stops on its next check.
            ended = true;
            finishConnect(std::make_exception_ptr(
                MQTTChannelError::connectTimeout(configuration.connectTimeout)));
        }
        if (disconnectExpired)
            finishDisconnect(requestTimedOut("the disconnect"));
        for (int mid : expiredSubscribes)
            finishSubscribe(mid, requestTimedOut("the subscription"));
    }

    // Hands kept messages to the listeners once there are some, before newer ones.
    void deliverKeptMessages()
    {
        std::deque<Message> messages;
        std::vector<std::pair<QString, PublishListener>> listeners;
        {
            std::lock_guard lock(mutex);
            // Until a listener exists the kept messages stay here, and onMessage keeps queueing
            // behind them.
            if (keptMessages.empty() || publishListeners.empty())
                return;
            messages.swap(keptMessages);
            keptBytes = 0;
            droppedWhileKeeping = 0;
            listeners = publishListeners;
        }
        for (const Message& message : messages) {
            for (const auto& [name, listener] : listeners)
                listener(message);
        }
    }

    // libmosquitto does not notice a refused TCP connect when TLS is on: its loop
    // goes on without error on the dead socket until our deadline. A socket that hangs
    // up before it was ever connected was refused (or unreachable).
    void checkRefusedWhileConnecting()
    {
        if (tcpEstablished)
            return;
        {
            std::lock_guard lock(mutex);
            if (!connectRequest)
                return;
        }
        const int socket = mosquitto_socket(handle);
        if (socket < 0)
            return;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // A peer address means the TCP connect finished; after that libmosquitto reports failures
        // itself, and tcpEstablished skips this check.
        if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            tcpEstablished = true;
            return;
        }
        pollfd state{socket, POLLOUT, 0};
        // The poll has a zero timeout: only a socket already reporting hang-up or error counts as
        // refused, and a connect still in progress is left alone.
        if (::poll(&state, 1, 0) != 1 || !(state.revents & (POLLHUP | POLLERR)))
            return;
        // The socket's pending error names the cause; if it reads zero, the failure is reported as
        // ECONNREFUSED.
        int socketError = 0;
        socklen_t size = sizeof socketError;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &socketError, &size);
        ended = true;
        finishConnect(channelError(MOSQ_ERR_ERRNO, socketError != 0 ? socketError : ECONNREFUSED));
    }

    bool isConnected()
    {
        std::lock_guard lock(mutex);
        return connected;
    }

    // Returns the error that keeps the connection from starting, or null once the non-blocking
    // connect is under way.
    std::exception_ptr startConnecting()
    {
        if (!setupError.isEmpty())
            return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::other, setupError));
        const QByteArray host = configuration.host.toUtf8();
        const int keepAlive = static_cast<int>(configuration.keepAlive.count());
        // libmosquitto's only connect that takes CONNECT properties blocks in the TCP
        // connect, beyond any deadline of ours. Handing it an invalid port stores the
        // properties and stops before any network work; the non-blocking connect then
        // sends them.
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     configuration.sessionExpiryInterval);
        mosquitto_connect_bind_v5(handle, host.constData(), -1, keepAlive, nullptr, properties);
        mosquitto_property_free_all(&properties);
        // Cleared so that channelError sees only the errno this call sets.
        errno = 0;
        const int rc = mosquitto_connect_bind_async(handle, host.constData(), configuration.port,
                                                    keepAlive, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return channelError(rc, errno);
        return nullptr;
    }

    // Body of the network thread. The connection ends when ended is set, when a stop request finds
    // no connection or its grace has passed, or when mosquitto_loop fails. The close is then
    // reported, and anything still pending fails with closedError when the library gave no error.
    void run()
    {
        // A shutdown came before the thread ran, so nothing is opened.
        if (stopRequested.load()) {
            failEverythingPending(closedError());
            return;
        }
        if (const std::exception_ptr failure = startConnecting()) {
            failEverythingPending(failure);
            return;
        }
        int rc = MOSQ_ERR_SUCCESS;
        int errorNumber = 0;
        std::optional<Clock::time_point> stopDeadline;
        while (!ended.load()) {
            if (stopRequested.load()) {
                // The grace starts at the first turn that sees the stop request, giving a queued
                // DISCONNECT up to disconnectGrace to go out while connected.
                if (!stopDeadline)
                    stopDeadline = Clock::now() + disconnectGrace;
                if (!isConnected() || Clock::now() >= *stopDeadline)
                    break;
            }
            checkRefusedWhileConnecting();
            if (ended.load())
                break;
            errno = 0;
            // One turn waits up to loopTimeoutMilliseconds for the socket, then reads and writes,
            // and runs the callbacks below on this thread.
            rc = mosquitto_loop(handle, loopTimeoutMilliseconds, 1);
            errorNumber = errno;
            // Kept messages go out right after the turn in which a listener first exists, ahead of
            // anything a later turn delivers directly.
            deliverKeptMessages();
            checkDeadlines();
            if (rc != MOSQ_ERR_SUCCESS)
                break;
        }
        const std::exception_ptr error = rc == MOSQ_ERR_SUCCESS ? nullptr : channelError(rc, errorNumber);
        reportClose(error);
        failEverythingPending(error ? error : closedError());
    }

    // A non-zero CONNACK reason code is the broker's refusal: the connect fails with that code and
    // the loop ends.
    static void onConnect(mosquitto*, void* object, int reasonCode, int, const mosquitto_property*)
    {
        auto& self = of(object);
        if (reasonCode == 0) {
            self.finishConnect(nullptr);
            return;
        }
        self.ended = true;
        self.finishConnect(std::make_exception_ptr(MQTTConnectError(reasonCode)));
    }

    // Reason code zero is a requested disconnect and is reported with no error; any other code is
    // reported as a lost connection (eof). Either way, a pending disconnect completes without
    // error.
    static void onDisconnect(mosquitto*, void* object, int reasonCode, const mosquitto_property*)
    {
        auto& self = of(object);
        self.ended = true;
        self.reportClose(reasonCode == 0 ? nullptr : channelError(MOSQ_ERR_CONN_LOST, 0));
        self.finishDisconnect(nullptr);
    }

    // Only the first granted code is read, since subscribe() sends one topic filter per request.
    static void onSubscribe(mosquitto*, void* object, int mid, int count, const int* granted,
                            const mosquitto_property*)
    {
        std::exception_ptr error;
        // MQTT 5 reason codes from 128 on are refusals.
        if (count < 1 || granted[0] >= 128) {
            error = std::make_exception_ptr(MQTTChannelError(
                MQTTChannelError::Case::other,
                QStringLiteral("subscription refused (%1)").arg(count < 1 ? -1 : granted[0])));
        }
        of(object).finishSubscribe(mid, error);
    }

    // Oversized payloads are dropped outright. A message is kept when no listener exists yet or
    // older messages are still kept, which preserves order. Once the kept queue is full, newer
    // messages are dropped and only the first drop since the last hand-off is logged. Example:
    // with maximumKeptMessages 100, the 101st waiting message logs and the 102nd is only counted.
    static void onMessage(mosquitto*, void* object, const mosquitto_message* message,
                          const mosquitto_property*)
    {
        auto& self = of(object);
        const qint64 size = message->payloadlen;
        if (size > self.configuration.maximumPayloadSize) {
            NLOG_AT(logger(), Logging::Level::error, "onMessage",
                    QStringLiteral("Dropped a message of %1 bytes: longer than %2 bytes")
                        .arg(size)
                        .arg(self.configuration.maximumPayloadSize));
            return;
        }
        // The payload is copied because libmosquitto owns the message only for the callback's
        // duration.
        Message received{QString::fromUtf8(message->topic),
                         QByteArray(static_cast<const char*>(message->payload), message->payloadlen)};
        std::vector<std::pair<QString, PublishListener>> listeners;
        bool startsDropping = false;
        qint64 keptCount = 0;
        qint64 keptBytes = 0;
        {
            std::lock_guard lock(self.mutex);
            if (self.publishListeners.empty() || !self.keptMessages.empty()) {
                if (qint64(self.keptMessages.size()) < self.configuration.maximumKeptMessages
                    && self.keptBytes + size <= self.configuration.maximumKeptBytes) {
                    self.keptBytes += size;
                    self.keptMessages.push_back(std::move(received));
                } else {
                    startsDropping = self.droppedWhileKeeping++ == 0;
                    keptCount = qint64(self.keptMessages.size());
                    keptBytes = self.keptBytes;
                }
            } else {
                listeners = self.publishListeners;
            }
        }
        if (startsDropping) {
            NLOG_AT(logger(), Logging::Level::error, "onMessage",
                    QStringLiteral("No listener yet and %1 messages (%2 bytes) kept: newer "
                                   "messages are dropped")
                        .arg(keptCount)
                        .arg(keptBytes));
        }
        for (const auto& [name, listener] : listeners)
            listener(received);
    }

    // Sets the handle up for MQTT 5 over TLS 1.2 with peer and host-name verification. The first
    // step that fails records setupError and stops, and startConnecting then refuses to connect.
    void configure()
    {
        const QByteArray identifier = configuration.clientIdentifier.toUtf8();
        handle = mosquitto_new(identifier.constData(), false, this);
        if (!handle) {
            setupError = QStringLiteral("cannot create the client");
            return;
        }
        const QByteArray username = configuration.username.toUtf8();
        const QByteArray password = configuration.password.toUtf8();
        const QByteArray caFile = configuration.caFile.toUtf8();
        // The password is an access token: a client whose TLS set-up fails never connects.
        const auto fail = [this](const char* step, int rc) {
            setupError = QStringLiteral("%1 failed: %2")
                             .arg(QLatin1String(step), QString::fromUtf8(mosquitto_strerror(rc)));
        };
        int rc = mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("protocol version", rc);
        rc = mosquitto_threaded_set(handle, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("threaded mode", rc);
        rc = mosquitto_username_pw_set(handle, username.constData(), password.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("credentials", rc);
        // An empty caFile selects the system's directory of trusted certificates.
        rc = caFile.isEmpty()
            ? mosquitto_tls_set(handle, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
            : mosquitto_tls_set(handle, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("TLS trust", rc);
        rc = mosquitto_tls_opts_set(handle, SSL_VERIFY_PEER, "tlsv1.2", nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("TLS options", rc);
        rc = mosquitto_tls_insecure_set(handle, false);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail("TLS host-name check", rc);
        mosquitto_connect_v5_callback_set(handle, &Private::onConnect);
        mosquitto_disconnect_v5_callback_set(handle, &Private::onDisconnect);
        mosquitto_subscribe_v5_callback_set(handle, &Private::onSubscribe);
        mosquitto_message_v5_callback_set(handle, &Private::onMessage);
    }
};

// Returns the client in a shared_ptr, which connect() and shutdown() need for shared_from_this.
std::shared_ptr<MosquittoClient> MosquittoClient::make(const Configuration& configuration)
{
    return std::shared_ptr<MosquittoClient>(new MosquittoClient(configuration));
}

MosquittoClient::MosquittoClient(const Configuration& configuration) : d(std::make_unique<Private>())
{
    initialiseLibrary();
    d->configuration = configuration;
    d->configure();
}

// The handle is destroyed only after the network thread has joined or, when this runs on that
// thread, after its loop has returned.
MosquittoClient::~MosquittoClient()
{
    d->stopRequested = true;
    {
        std::lock_guard lock(d->threadMutex);
        if (d->thread.joinable()) {
            if (d->thread.get_id() == std::this_thread::get_id())
                d->thread.detach(); // the loop has ended; it released the last reference
            else
                d->thread.join();
        }
    }
    if (d->handle)
        mosquitto_destroy(d->handle);
}

// Only the first call records the completion with its connect deadline and starts the thread.
// threadMutex keeps that assignment from racing shutdown() or the destructor.
void MosquittoClient::connect(Completion completion)
{
    {
        std::lock_guard threadLock(d->threadMutex);
        bool first = false;
        {
            std::lock_guard lock(d->mutex);
            first = !d->started;
            d->started = true;
            if (first)
                d->connectRequest = Pending{std::move(completion),
                                            Clock::now() + d->configuration.connectTimeout};
        }
        if (first) {
            // The thread keeps the client alive until its loop has ended.
            d->thread = std::thread([self = shared_from_this()] { self->d->run(); });
            return;
        }
    }
    // Each client connects once; the session makes a new one per attempt.
    if (completion)
        completion(closedError());
}

// Sends the SUBSCRIBE first and records the completion by message id afterwards, because the
// answer may already have reached the network thread by then. A send failure completes at once.
void MosquittoClient::subscribe(const QString& topicFilter, int qos, Completion completion)
{
    int mid = 0;
    const int rc = mosquitto_subscribe_v5(d->handle, &mid, topicFilter.toUtf8().constData(), qos,
                                          0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (completion)
            completion(channelError(rc, errno));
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

// A listener added while messages are kept receives them from the network thread's next
// deliverKeptMessages, not from here.
void MosquittoClient::addPublishListener(const QString& name, PublishListener listener)
{
    std::lock_guard lock(d->mutex);
    d->publishListeners.emplace_back(name, std::move(listener));
}

// A listener added after the close was reported is called at once, on the caller's thread, with
// the same error.
void MosquittoClient::addCloseListener(const QString& name, CloseListener listener)
{
    std::exception_ptr error;
    {
        std::lock_guard lock(d->mutex);
        if (!d->closeReported) {
            d->closeListeners.emplace_back(name, std::move(listener));
            return;
        }
        error = d->closeError;
    }
    listener(error);
}

// When not connected there is nothing to send, and the completion runs at once without error.
// Otherwise it waits for onDisconnect, the request timeout or the end of the loop.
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
    const int rc = mosquitto_disconnect(d->handle);
    if (rc != MOSQ_ERR_SUCCESS)
        d->finishDisconnect(channelError(rc, errno));
}

// Sends a DISCONNECT once and waits for the network thread, which lets it go out for up to
// disconnectGrace.
void MosquittoClient::shutdown()
{
    // The network thread must not drop the last reference (and run the destructor,
    // which takes the thread lock) while this call joins it.
    const auto self = shared_from_this();
    // exchange keeps a repeated shutdown, including the one rerun on a helper thread, from sending
    // DISCONNECT again.
    const bool alreadyRequested = d->stopRequested.exchange(true);
    if (!alreadyRequested && d->handle)
        mosquitto_disconnect(d->handle);
    std::unique_lock lock(d->threadMutex);
    if (!d->thread.joinable())
        return;
    if (d->thread.get_id() == std::this_thread::get_id()) {
        lock.unlock();
        // The loop thread cannot join itself: finish on another thread.
        std::thread([self] { self->shutdown(); }).detach();
        return;
    }
    // Joined outside the lock: a callback on the loop thread that shuts the client
    // down meanwhile must find the thread taken, not wait for this join.
    std::thread loop = std::move(d->thread);
    lock.unlock();
    loop.join();
}
