#pragma once

#include "Core/Result.h"
#include "Errors/AttributedError.h"
#include "JSON/Coding.h"
#include "NodraBluetooth/Central/GattCharacteristic.h"
#include "NodraBluetooth/Central/GattPeripheral.h"
#include "NodraBluetooth/Cipher.h"
#include "NodraBluetooth/Deadline.h"
#include "NodraBluetooth/Messages/NodraBluetoothRequest.h"
#include "NodraBluetooth/Messages/NodraBluetoothResponse.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace NodraBluetooth {

// One characteristic of a speaker in set-up mode as a request/response pipe for
// JSON messages. Outgoing messages are cut into chunks with a two-byte header
// (chunk number from 1, chunk count), each sealed as base64 text when the channel
// has a cipher; incoming values carry no header and are appended until they form
// one JSON object with an "rsp" member. A closed object that is no answer, and bytes
// before the next object, are dropped with an error line, so that the answer after
// them still gets through; so is the tail of an earlier answer that swallows the
// next one, as soon as an answer that starts a value of its own closes. One request
// is pending at a time, and it fails with ChannelError::timedOut when no answer
// comes in time.
//
// Not authenticated: the cipher comes from an unauthenticated key agreement, so
// the channel keeps eavesdroppers out but cannot tell the speaker from a nearby
// device posing as one.
//
// Main thread only. Answers reach the callback directly from the delivery of the
// value; failures reach it on a later turn of the main thread's event loop, also the
// failure of a request still pending when the channel goes away. Owned through
// create() only, under the main thread's rule for objects a worker may let go of
// (Core::MainThread::Deleter).
class Channel : public std::enable_shared_from_this<Channel> {
public:
    class ChannelError : public AttributedError {
    public:
        enum class Case {
            // The peripheral was not connected before a chunk (transient).
            disconnected,
            // An answer with another "rsp" than the request expects, or none expected.
            unexpectedResponse,
            // Messages the framing cannot carry, refused before anything is written.
            emptyMessage,
            tooManyChunks,
            noRoomForPayload,
            // The answer grew past maximumReassembledSize.
            responseTooLarge,
            // A newer request took the pending one's place.
            superseded,
            // No answer came in time (transient).
            timedOut,
            // The channel went away while the request waited for its answer.
            closed,
        };

        explicit ChannelError(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        ErrorAttributes attributes() const override;
        QString typeName() const override { return QStringLiteral("ChannelError"); }
        QString description() const override;

    private:
        Case m_case;
    };

    using MessageCallback = Core::Completion<QByteArray>;

    // The speaker is not authenticated by the key agreement (see above).
    static constexpr bool authenticatesPeer = false;
    // A longer answer fails its request instead of growing the buffer further.
    static constexpr qsizetype maximumReassembledSize = 64 * 1024;
    // The chunk count travels in one byte.
    static constexpr qsizetype maximumChunkCount = 255;
    // How long a request waits for its answer: the speaker answers at once but for a
    // Wi-Fi scan or join, which takes the radio's time.
    static constexpr std::chrono::seconds answerTimeout{15};
    static constexpr std::chrono::seconds wifiAnswerTimeout{60};
    // At most this many later starts are followed within one scan, and at most this
    // many scans of their own run beside the first; each costs one more pass over
    // the bytes.
    static constexpr qsizetype maximumLaterStarts = 4;
    static_assert(maximumLaterStarts >= 2);

    // Reads the peripheral's maximum length of a write with response once. Time
    // limits run on the sleep when one is given, else on the main thread's timers.
    static std::shared_ptr<Channel> create(std::shared_ptr<GattPeripheral> peripheral,
                                           std::shared_ptr<GattCharacteristic> characteristic,
                                           std::optional<Core::Sleep> sleep = std::nullopt);
    // A request still pending fails with ChannelError::closed.
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The time limit of a request that expects the answer type.
    static std::chrono::milliseconds answerTimeoutFor(const QString& responseType);

    // Sends the request and hands the callback the answer decoded as Response, or
    // the failure. A request still pending fails with ChannelError::superseded first.
    template <NodraBluetoothRequest Request, NodraBluetoothResponse Response>
    void sendRequest(const Request& request, std::function<void(Core::Result<Response>)> callback);

    // The untyped form: the message's bytes out, the answer's bytes in once its
    // "rsp" equals expectedResponseType.
    void sendMessage(const QByteArray& message, const QString& expectedResponseType, MessageCallback callback);

    // Cuts, seals and writes one message; problems fail the pending request.
    void write(const QByteArray& message);
    // One value notified on the characteristic. The answer's callback may let go of
    // the last owner.
    void enqueueReadableData(const QByteArray& value);
    // Logs the error of a write and fails the pending request with it.
    void writeFailed(std::exception_ptr error);
    // Fails the pending request, if any, on a later turn of the main thread.
    void fail(std::exception_ptr error);

    const std::optional<Cipher>& cipher() const { return m_cipher; }
    void setCipher(std::optional<Cipher> cipher) { m_cipher = std::move(cipher); }

    qint64 maximumWriteLength() const { return m_maximumWriteLength; }
    const std::shared_ptr<GattPeripheral>& peripheral() const { return m_peripheral; }
    const std::shared_ptr<GattCharacteristic>& characteristic() const { return m_characteristic; }
    bool hasPendingRequest() const { return bool(m_callback); }
    // How often reassembled bytes were parsed: once per closed object that may be an
    // answer, however finely it was cut, as its bytes are parsed only once its
    // outermost bracket has closed.
    qsizetype parseCount() const { return m_parseCount; }

private:
    Channel(std::shared_ptr<GattPeripheral> peripheral, std::shared_ptr<GattCharacteristic> characteristic,
            std::optional<Core::Sleep> sleep);

    static void logRequestFailure(const std::exception_ptr& error);
    // Calls the callback with the error on a later turn of the main thread.
    static void failLater(MessageCallback callback, std::exception_ptr error);
    // Follows the object that starts a received value at the offset as a later start.
    void followLaterStart(qsizetype offset);
    // Parses every object the scans close, delivering answers and dropping the rest.
    void takeMessages();
    // The object that closed first, in m_scan (index -1) or a later scan.
    void takeClosedObject(qsizetype scanIndex);
    void deliver(const QByteArray& message, const QString& responseType);
    void clearReadableData();
    void answerTimedOut();

    // Follows the reassembled text as it grows, so each object is parsed only once it
    // can be whole: bracket depth outside strings, strings and their escapes.
    struct Scan {
        // Where an object lies in the bytes.
        struct Span {
            qsizetype offset;
            qsizetype size;
        };
        // An object that starts a received value inside the object being read; it
        // closes when the depth falls below its level.
        struct LaterStart {
            qsizetype offset;
            int level;
        };
        struct Closed {
            Span span;
            bool isLaterStart;
        };

        qsizetype scanned = 0;
        // Where the object being read starts; meaningful while depth > 0.
        qsizetype start = 0;
        int depth = 0;
        bool inString = false;
        bool escaped = false;
        // Between objects, bytes that start none are being passed over; one error line
        // tells of the whole run.
        bool skipping = false;
        // Innermost last, so their levels rise.
        std::vector<LaterStart> laterStarts;
        // An object that closed and is not yet taken.
        std::optional<Closed> closed;

        // A scan that reads only the object that starts at the offset.
        static Scan objectAt(qsizetype offset);
        // Follows the object that starts at the offset (not read yet) as a later start.
        void addLaterStart(qsizetype offset);
        // Reads on until an outermost object or a later start closes and returns it;
        // none when the bytes end first.
        std::optional<Closed> nextObject(const QByteArray& bytes);
        // How many leading bytes no later object can need.
        qsizetype finishedLength() const;
        // The first count bytes are gone.
        void dropLeading(qsizetype count);
    };

    const std::shared_ptr<GattPeripheral> m_peripheral;
    const std::shared_ptr<GattCharacteristic> m_characteristic;
    const qint64 m_maximumWriteLength;
    std::optional<Cipher> m_cipher;
    QByteArray m_readableData;
    Scan m_scan;
    // Scans of objects that start a received value while every other scan is inside a
    // text, as after the tail of an earlier answer cut inside one; oldest first.
    std::vector<Scan> m_laterScans;
    qsizetype m_parseCount = 0;
    std::optional<QString> m_expectedResponseType;
    MessageCallback m_callback;
    // Runs while a request is pending.
    Deadline m_answerDeadline;
};

template <NodraBluetoothRequest Request, NodraBluetoothResponse Response>
void Channel::sendRequest(const Request& request, std::function<void(Core::Result<Response>)> callback)
{
    auto decodeAnswer = [callback = std::move(callback)](Core::Result<QByteArray> message) {
        Core::Result<Response> answer = message.isSuccess()
            ? Core::Result<Response>::capture([&] { return JSON::decode<Response>(message.value()); })
            : Core::Result<Response>::failure(message.error());
        if (!answer.isSuccess())
            logRequestFailure(answer.error());
        callback(std::move(answer));
    };
    QByteArray bytes;
    try {
        bytes = JSON::encode(request);
    } catch (...) {
        failLater(std::move(decodeAnswer), std::current_exception());
        return;
    }
    sendMessage(bytes, QString::fromLatin1(Response::responseType), std::move(decodeAnswer));
}

} // namespace NodraBluetooth
