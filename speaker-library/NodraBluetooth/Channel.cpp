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
    }
    return typeName();
}

Channel::Channel(std::shared_ptr<GattPeripheral> peripheral, std::shared_ptr<GattCharacteristic> characteristic,
                 std::optional<Core::Sleep> sleep)
    : m_peripheral(std::move(peripheral)), m_characteristic(std::move(characteristic)),
      m_maximumWriteLength(m_peripheral->maximumWriteValueLength()), m_answerDeadline(std::move(sleep))
{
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

Channel::Scan Channel::Scan::objectAt(qsizetype offset)
{
    Scan scan;
    scan.start = offset;
    scan.scanned = offset + 1;
    scan.depth = 1;
    return scan;
}

std::optional<Channel::Scan::Span> Channel::Scan::nextObject(const QByteArray& bytes)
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
            if (--depth == 0) {
                ++scanned;
                return Span{start, scanned - start};
            }
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

void Channel::Scan::dropLeading(qsizetype count)
{
    scanned -= count;
    start = std::max<qsizetype>(start - count, 0);
}

void Channel::clearReadableData()
{
    m_readableData.clear();
    m_scan = Scan();
    m_laterStarts.clear();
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
    m_answerDeadline.start(answerTimeoutFor(expectedResponseType), [this] { answerTimedOut(); });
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
    // well. When too many are, the oldest stays, as the answer whose texts the others
    // may have fallen into, and the next oldest gives way to the newest.
    if (m_scan.depth > 0 && valueStart < m_readableData.size() && m_readableData.at(valueStart) == '{') {
        if (m_laterStarts.size() == maximumLaterStarts)
            m_laterStarts.removeAt(1);
        m_laterStarts.append(Scan::objectAt(valueStart));
    }

    takeMessages();
}

void Channel::takeMessages()
{
    // Parsing every piece's buffer would cost the square of the answer's length: each
    // scan reads every byte once, and parses an object once it has closed.
    for (;;) {
        if (!m_scan.closed)
            m_scan.closed = m_scan.nextObject(m_readableData);
        if (m_laterStarts.isEmpty() && !m_scan.closed)
            break;
        for (Scan& laterStart : m_laterStarts) {
            if (!laterStart.closed)
                laterStart.closed = laterStart.nextObject(m_readableData);
        }
        // The object that closed first: -1 for the scan's own, else a later start's index.
        std::optional<qsizetype> first;
        qsizetype firstEnd = 0;
        const auto consider = [&](const Scan& scan, qsizetype index) {
            if (scan.closed && (!first || scan.closed->offset + scan.closed->size < firstEnd)) {
                first = index;
                firstEnd = scan.closed->offset + scan.closed->size;
            }
        };
        consider(m_scan, -1);
        for (qsizetype index = 0; index < m_laterStarts.size(); ++index)
            consider(m_laterStarts[index], index);
        if (!first)
            break;

        const bool isLaterStart = *first >= 0;
        Scan& scan = isLaterStart ? m_laterStarts[*first] : m_scan;
        const Scan::Span object = *std::exchange(scan.closed, std::nullopt);
        // Only an object that names a type may be an answer: most that close are
        // members of the answer that a later start follows.
        std::optional<QString> responseType;
        if (QByteArrayView(m_readableData).sliced(object.offset, object.size).contains("\"rsp\"")) {
            ++m_parseCount;
            responseType = responseTypeOf(m_readableData.sliced(object.offset, object.size));
        }
        if (!responseType) {
            if (isLaterStart) {
                m_laterStarts.removeAt(*first);
                continue;
            }
            // Waiting on would hold back every later answer. Bytes that a later start
            // still holds are not gone yet. The bytes stay out of the log: set-up
            // messages carry pass phrases.
            const bool held = std::any_of(m_laterStarts.cbegin(), m_laterStarts.cend(),
                                          [&](const Scan& laterStart) { return laterStart.start < object.offset; });
            if (!held)
                NLOG_ERROR(logger(), QStringLiteral("Dropped %1 bytes that are no answer").arg(object.size));
            m_scan.skipping = true;
            continue;
        }
        const QByteArray message = m_readableData.sliced(object.offset, object.size);
        if (isLaterStart && m_scan.depth > 0 && m_scan.start < object.offset) {
            NLOG_ERROR(logger(),
                       QStringLiteral("Dropped %1 bytes that are no answer").arg(object.offset - m_scan.start));
        }
        // Nothing up to the answer's end is needed any more, and nothing is kept across
        // a delivery: the callback may send the next request, which clears the buffer.
        m_readableData.remove(0, object.offset + object.size);
        m_scan = Scan();
        m_laterStarts.clear();
        deliver(message, *responseType);
    }
    qsizetype finished = m_scan.finishedLength();
    for (const Scan& laterStart : m_laterStarts)
        finished = std::min(finished, laterStart.start);
    m_readableData.remove(0, finished);
    m_scan.dropLeading(finished);
    for (Scan& laterStart : m_laterStarts)
        laterStart.dropLeading(finished);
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
