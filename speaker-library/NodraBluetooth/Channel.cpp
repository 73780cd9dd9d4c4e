#include "NodraBluetooth/Channel.h"

#include "Core/MainThread.h"
#include "JSON/Document.h"
#include "NodraBluetooth/SetupLogger.h"
#include "ValueTypes/TextForm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace NodraBluetooth {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = makeSetupLogger("Channel");
    return instance;
}

// The "rsp" text of a complete answer: the bytes form one JSON object whose "rsp"
// member is a string. None when they are no answer.
std::optional<QString> responseTypeOf(const QByteArray& bytes)
{
    try {
        const JSON::Document document(bytes);
        const JSON::Reader root = document.root();
        if (root.kind() != JSON::Reader::Kind::object)
            return std::nullopt;
        return root.object().lenient<QString>("rsp");
    } catch (const JSON::DecodingError&) {
        return std::nullopt;
    }
}

// Member names under which set-up messages carry secrets, or may: tokens, pass
// phrases, passwords, keys and bonding material. Hiding a harmless member in a
// log line costs nothing.
bool namesSecret(const std::string& key)
{
    static const char* const secretParts[] = {"token", "pass", "pwd", "psk", "key",
                                              "secret", "auth", "cred", "bond"};
    std::string lowered = key;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char character) { return char(std::tolower(character)); });
    return std::any_of(std::begin(secretParts), std::end(secretParts),
                       [&](const char* part) { return lowered.find(part) != std::string::npos; });
}

void redactSecrets(JSON::Value& value)
{
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            if (namesSecret(member.key()))
                *member = "<redacted>";
            else
                redactSecrets(*member);
        }
    } else if (value.is_array()) {
        for (JSON::Value& element : value)
            redactSecrets(element);
    }
}

// The answer as it may be logged: secrets hidden at every depth.
QString loggableText(JSON::Value answer)
{
    redactSecrets(answer);
    return QString::fromUtf8(JSON::write(answer));
}

// The speaker's "rsp" text as a log line shows it: its start only, quoted and escaped.
QString shownResponseType(const QString& responseType)
{
    constexpr qsizetype shownLength = 32;
    if (responseType.size() <= shownLength)
        return TextForm::of(responseType);
    // A lone surrogate would make the line unwritable as UTF-8.
    const qsizetype cut = responseType.at(shownLength - 1).isHighSurrogate() ? shownLength - 1 : shownLength;
    return TextForm::of(responseType.first(cut))
        + QStringLiteral("\u2026 (cut from %1 characters)").arg(responseType.size());
}

// Whitespace as JSON knows it, allowed between objects.
bool isWhitespace(char character)
{
    return character == ' ' || character == '\n' || character == '\r' || character == '\t';
}

std::exception_ptr channelError(Channel::ChannelError::Case errorCase)
{
    return std::make_exception_ptr(Channel::ChannelError(errorCase));
}

} // namespace

ErrorAttributes Channel::ChannelError::attributes() const
{
    const bool transient = m_case == Case::disconnected || m_case == Case::timedOut;
    return transient ? ErrorAttributes::transient() : ErrorAttributes();
}

QString Channel::ChannelError::description() const
{
    switch (m_case) {
    case Case::disconnected:
        return QStringLiteral("ChannelError.disconnected");
    case Case::unexpectedResponse:
        return QStringLiteral("ChannelError.unexpectedResponse");
    case Case::emptyMessage:
        return QStringLiteral("ChannelError.emptyMessage");
    case Case::tooManyChunks:
        return QStringLiteral("ChannelError.tooManyChunks");
    case Case::noRoomForPayload:
        return QStringLiteral("ChannelError.noRoomForPayload");
    case Case::responseTooLarge:
        return QStringLiteral("ChannelError.responseTooLarge");
    case Case::superseded:
        return QStringLiteral("ChannelError.superseded");
    case Case::timedOut:
        return QStringLiteral("ChannelError.timedOut");
    case Case::closed:
        return QStringLiteral("ChannelError.closed");
    }
    return typeName();
}

Channel::Channel(std::shared_ptr<GattPeripheral> peripheral, std::shared_ptr<GattCharacteristic> characteristic,
                 std::optional<Core::Sleep> sleep)
    : m_peripheral(std::move(peripheral)), m_characteristic(std::move(characteristic)),
      m_maximumWriteLength(m_peripheral->maximumWriteValueLength()), m_answerDeadline(std::move(sleep))
{
}

std::shared_ptr<Channel> Channel::create(std::shared_ptr<GattPeripheral> peripheral,
                                         std::shared_ptr<GattCharacteristic> characteristic,
                                         std::optional<Core::Sleep> sleep)
{
    // The last owner may let go on a worker, where the asynchronous requests of a
    // connection are awaited.
    return std::shared_ptr<Channel>(
        new Channel(std::move(peripheral), std::move(characteristic), std::move(sleep)), Core::MainThread::Deleter());
}

Channel::~Channel()
{
    // A caller awaiting the answer would otherwise wait for ever.
    if (m_callback)
        failLater(std::exchange(m_callback, nullptr), channelError(ChannelError::Case::closed));
}

std::chrono::milliseconds Channel::answerTimeoutFor(const QString& responseType)
{
    if (responseType == QLatin1String("scan") || responseType == QLatin1String("conn"))
        return wifiAnswerTimeout;
    return answerTimeout;
}

void Channel::logRequestFailure(const std::exception_ptr& error)
{
    NLOG_AT(logger(), Logging::Level::error, "sendRequest(_:responseType:callback:)",
            QStringLiteral("error = ") + Core::describe(error));
}

void Channel::failLater(MessageCallback callback, std::exception_ptr error)
{
    Core::MainThread::post([callback = std::move(callback), error = std::move(error)] {
        callback(Core::Result<QByteArray>::failure(error));
    });
}

namespace {

// Keeps the list within bounds for the one to be added: the oldest entry stays, as
// the one whose texts the later ones may have fallen into, and the next oldest gives
// way to the newest.
template <typename T>
void makeRoom(std::vector<T>& list)
{
    if (qsizetype(list.size()) == Channel::maximumLaterStarts)
        list.erase(list.begin() + 1);
}

} // namespace

Channel::Scan Channel::Scan::objectAt(qsizetype offset)
{
    Scan scan;
    scan.start = offset;
    scan.scanned = offset + 1;
    scan.depth = 1;
    scan.laterStarts.push_back(LaterStart{offset, 1});
    return scan;
}

void Channel::Scan::addLaterStart(qsizetype offset)
{
    Q_ASSERT(scanned == offset && depth > 0 && !inString);
    makeRoom(laterStarts);
    laterStarts.push_back(LaterStart{offset, depth + 1});
}

std::optional<Channel::Scan::Closed> Channel::Scan::nextObject(const QByteArray& bytes)
{
    const char* const data = bytes.constData();
    const qsizetype size = bytes.size();
    for (; scanned < size; ++scanned) {
        const char character = data[scanned];
        if (depth == 0) {
            if (character == '{') {
                start = scanned;
                depth = 1;
                skipping = false;
            } else if (!isWhitespace(character) && !skipping) {
                // The bytes themselves stay out of the log: set-up messages carry pass phrases.
                NLOG_ERROR(logger(), QStringLiteral("Skipping bytes that start no answer"));
                skipping = true;
            }
            continue;
        }
        if (inString) {
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
            continue;
        }
        switch (character) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            ++depth;
            break;
        case '}':
        case ']':
            --depth;
            if (!laterStarts.empty() && depth < laterStarts.back().level) {
                const qsizetype offset = laterStarts.back().offset;
                laterStarts.pop_back();
                ++scanned;
                return Closed{Span{offset, scanned - offset}, true};
            }
            if (depth == 0) {
                ++scanned;
                return Closed{Span{start, scanned - start}, false};
            }
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

qsizetype Channel::Scan::finishedLength() const
{
    qsizetype finished = depth > 0 ? start : scanned;
    if (!laterStarts.empty())
        finished = std::min(finished, laterStarts.front().offset);
    return finished;
}

void Channel::Scan::dropLeading(qsizetype count)
{
    scanned -= count;
    start = std::max<qsizetype>(start - count, 0);
    for (LaterStart& laterStart : laterStarts)
        laterStart.offset -= count;
}

void Channel::clearReadableData()
{
    m_readableData.clear();
    m_scan = Scan();
    m_laterScans.clear();
}

void Channel::sendMessage(const QByteArray& message, const QString& expectedResponseType, MessageCallback callback)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // The earlier caller learns that it lost its place instead of never hearing back.
    fail(channelError(ChannelError::Case::superseded));
    // Bytes left over from an earlier answer must not be taken for the start of this one.
    clearReadableData();
    m_expectedResponseType = expectedResponseType;
    m_callback = std::move(callback);
    m_answerDeadline.start(answerTimeoutFor(expectedResponseType), [weak = weak_from_this()] {
        if (const std::shared_ptr<Channel> self = weak.lock())
            self->answerTimedOut();
    });
    write(message);
}

void Channel::answerTimedOut()
{
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(
        answerTimeoutFor(m_expectedResponseType.value_or(QString())));
    NLOG_ERROR(logger(), QStringLiteral("No answer within %1 s").arg(limit.count()));
    // What came of the answer so far, or of a stray tail that swallowed it, would
    // hold back the next one.
    clearReadableData();
    fail(channelError(ChannelError::Case::timedOut));
}

void Channel::write(const QByteArray& message)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // A write that the radio fails inside the call may end the wrapper's hold on this
    // channel before the next chunk.
    const std::shared_ptr<Channel> self = shared_from_this();
    const qint64 payloadSize = m_cipher ? m_maximumWriteLength * 2 / 3 : m_maximumWriteLength;
    const qsizetype chunkCount = payloadSize > 0 ? qsizetype((message.size() + payloadSize - 1) / payloadSize) : 0;
    if (chunkCount != 1)
        NLOG_DEBUG(logger(), QStringLiteral("sequenceLength = %1").arg(chunkCount));

    // Refused before the first write: a count byte of 0 or above 255 would corrupt
    // the framing, and the speaker would wait for chunks that never come.
    if (payloadSize < 1)
        return fail(channelError(ChannelError::Case::noRoomForPayload));
    if (message.isEmpty())
        return fail(channelError(ChannelError::Case::emptyMessage));
    if (chunkCount > maximumChunkCount)
        return fail(channelError(ChannelError::Case::tooManyChunks));

    QByteArray frame;
    for (qsizetype index = 0; index < chunkCount; ++index) {
        const qsizetype offset = index * qsizetype(payloadSize);
        const qsizetype pieceSize = std::min<qsizetype>(qsizetype(payloadSize), message.size() - offset);
        frame.resize(2 + pieceSize);
        frame[0] = char(quint8(index + 1));
        frame[1] = char(quint8(chunkCount));
        std::memcpy(frame.data() + 2, message.constData() + offset, std::size_t(pieceSize));
        NLOG_DEBUG(logger(), QStringLiteral("sequenceLength = %1 bytes").arg(frame.size()));

        QByteArray value;
        if (m_cipher) {
            try {
                value = m_cipher->seal(frame);
            } catch (...) {
                return fail(std::current_exception());
            }
        } else {
            value = frame;
        }
        NLOG_DEBUG(logger(), QStringLiteral("ciphertextData = %1 bytes").arg(value.size()));
        if (m_peripheral->state() != PeripheralState::connected)
            return fail(channelError(ChannelError::Case::disconnected));
        m_peripheral->writeValue(value, m_characteristic);
    }
}

void Channel::enqueueReadableData(const QByteArray& value)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    const std::shared_ptr<Channel> self = weak_from_this().lock();
    if (!self)
        return;
    NLOG_TRACE(logger(), QStringLiteral("data = %1 bytes").arg(value.size()));
    const qsizetype valueStart = m_readableData.size();
    if (m_cipher) {
        try {
            m_readableData += m_cipher->open(value);
        } catch (...) {
            // What was reassembled can no longer become a message.
            clearReadableData();
            return fail(std::current_exception());
        }
    } else {
        m_readableData += value;
    }
    if (m_readableData.size() > maximumReassembledSize) {
        clearReadableData();
        return fail(channelError(ChannelError::Case::responseTooLarge));
    }
    // The speaker starts an answer with a value of its own. One that opens while the
    // scan is still inside an earlier object may be swallowed by it (the tail of an
    // earlier answer cut inside a text, junk that opens a text), so it is followed as
    // well: by a scan that is outside a text here, which reads it as it would on its
    // own, else by a scan of its own.
    if (m_scan.depth > 0 && valueStart < m_readableData.size() && m_readableData.at(valueStart) == '{')
        followLaterStart(valueStart);

    takeMessages();
}

void Channel::followLaterStart(qsizetype offset)
{
    if (!m_scan.inString)
        return m_scan.addLaterStart(offset);
    for (Scan& scan : m_laterScans) {
        if (!scan.inString)
            return scan.addLaterStart(offset);
    }
    makeRoom(m_laterScans);
    m_laterScans.push_back(Scan::objectAt(offset));
}

void Channel::takeMessages()
{
    // Parsing every piece's buffer would cost the square of the answer's length: each
    // scan reads every byte once, and parses an object once it has closed.
    for (;;) {
        if (!m_scan.closed)
            m_scan.closed = m_scan.nextObject(m_readableData);
        if (m_laterScans.empty() && !m_scan.closed)
            break;
        for (Scan& scan : m_laterScans) {
            if (!scan.closed)
                scan.closed = scan.nextObject(m_readableData);
        }
        // The object that closed first: -1 for m_scan, else the index of a later scan.
        std::optional<qsizetype> first;
        qsizetype firstEnd = 0;
        const auto consider = [&](const Scan& scan, qsizetype index) {
            if (!scan.closed)
                return;
            const qsizetype end = scan.closed->span.offset + scan.closed->span.size;
            if (!first || end < firstEnd) {
                first = index;
                firstEnd = end;
            }
        };
        consider(m_scan, -1);
        for (std::size_t index = 0; index < m_laterScans.size(); ++index)
            consider(m_laterScans[index], qsizetype(index));
        if (!first)
            break;
        takeClosedObject(*first);
    }
    qsizetype finished = m_scan.finishedLength();
    for (const Scan& scan : m_laterScans)
        finished = std::min(finished, scan.finishedLength());
    if (finished == 0)
        return;
    m_readableData.remove(0, finished);
    m_scan.dropLeading(finished);
    for (Scan& scan : m_laterScans)
        scan.dropLeading(finished);
}

void Channel::takeClosedObject(qsizetype scanIndex)
{
    Scan& scan = scanIndex >= 0 ? m_laterScans[std::size_t(scanIndex)] : m_scan;
    const Scan::Closed closed = *std::exchange(scan.closed, std::nullopt);
    const Scan::Span object = closed.span;
    // Only an object that names a type may be an answer: most that close are
    // members of an answer.
    std::optional<QString> responseType;
    if (QByteArrayView(m_readableData).sliced(object.offset, object.size).contains("\"rsp\"")) {
        ++m_parseCount;
        responseType = responseTypeOf(m_readableData.sliced(object.offset, object.size));
    }
    if (!responseType) {
        if (closed.isLaterStart) {
            if (scanIndex >= 0 && scan.laterStarts.empty())
                m_laterScans.erase(m_laterScans.begin() + scanIndex);
            return;
        }
        // Waiting on would hold back every later answer. Bytes that a later start
        // still holds are not gone yet. The bytes stay out of the log: set-up
        // messages carry pass phrases.
        const bool held = std::any_of(m_laterScans.cbegin(), m_laterScans.cend(), [&](const Scan& later) {
            return later.finishedLength() < object.offset;
        });
        if (!held)
            NLOG_ERROR(logger(), QStringLiteral("Dropped %1 bytes that are no answer").arg(object.size));
        m_scan.skipping = true;
        return;
    }
    if (closed.isLaterStart && m_scan.depth > 0 && m_scan.start < object.offset) {
        NLOG_ERROR(logger(),
                   QStringLiteral("Dropped %1 bytes that are no answer").arg(object.offset - m_scan.start));
    }
    const QByteArray message = m_readableData.sliced(object.offset, object.size);
    // Nothing up to the answer's end is needed any more, and nothing is kept across
    // a delivery: the callback may send the next request, which clears the buffer.
    m_readableData.remove(0, object.offset + object.size);
    m_scan = Scan();
    m_laterScans.clear();
    deliver(message, *responseType);
}

void Channel::deliver(const QByteArray& message, const QString& responseType)
{
    NLOG_DEBUG(logger(), QStringLiteral("Got a full message"));
    if (!m_callback)
        return;

    m_answerDeadline.stop();
    MessageCallback callback = std::exchange(m_callback, nullptr);
    const std::optional<QString> expected = std::exchange(m_expectedResponseType, std::nullopt);
    if (!expected) {
        callback(Core::Result<QByteArray>::failure(channelError(ChannelError::Case::unexpectedResponse)));
        return;
    }
    if (*expected == responseType) {
        callback(Core::Result<QByteArray>::success(message));
        return;
    }
    // The type is the speaker's text: cut and escaped like any other outside text.
    NLOG_NOTICE(logger(), QStringLiteral("Unexpected response type: ") + shownResponseType(responseType)
                              + QStringLiteral(" vs ") + TextForm::of(*expected));
    NLOG_DEBUG(logger(), QStringLiteral("Response: ") + loggableText(JSON::parse(message)));
    callback(Core::Result<QByteArray>::failure(channelError(ChannelError::Case::unexpectedResponse)));
}

void Channel::writeFailed(std::exception_ptr error)
{
    NLOG_ERROR(logger(), QStringLiteral("error = ") + Core::describe(error));
    fail(std::move(error));
}

void Channel::fail(std::exception_ptr error)
{
    m_answerDeadline.stop();
    if (!m_callback)
        return;
    failLater(std::exchange(m_callback, nullptr), std::move(error));
}

} // namespace NodraBluetooth
