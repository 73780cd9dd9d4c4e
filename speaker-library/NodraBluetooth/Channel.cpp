#include "NodraBluetooth/Channel.h"

#include "Core/MainThread.h"
#include "JSON/Document.h"
#include "NodraBluetooth/SetupLogger.h"

#include <algorithm>
#include <cstring>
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

// The answer as it may be logged: tokens and pass phrases hidden.
QString loggableText(JSON::Value answer)
{
    static const char* const secretKeys[] = {"token", "bondtoken", "pass"};
    for (const char* key : secretKeys) {
        const auto member = answer.find(key);
        if (member != answer.end())
            *member = "<redacted>";
    }
    return QString::fromUtf8(JSON::write(answer));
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
    return m_case == Case::disconnected ? ErrorAttributes::transient() : ErrorAttributes();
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
    }
    return typeName();
}

Channel::Channel(std::shared_ptr<GattPeripheral> peripheral, std::shared_ptr<GattCharacteristic> characteristic)
    : m_peripheral(std::move(peripheral)), m_characteristic(std::move(characteristic)),
      m_maximumWriteLength(m_peripheral->maximumWriteValueLength())
{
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
    write(message);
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

    takeMessages();
}

void Channel::takeMessages()
{
    // Parsing every piece's buffer would cost the square of the answer's length.
    // Nothing is kept across a delivery: the callback may send the next request,
    // which clears the buffer.
    while (const std::optional<Scan::Span> object = m_scan.nextObject(m_readableData)) {
        ++m_parseCount;
        const QByteArray message = m_readableData.sliced(object->offset, object->size);
        const std::optional<QString> responseType = responseTypeOf(message);
        if (!responseType) {
            // Waiting on would hold back every later answer. The bytes stay out of the
            // log: set-up messages carry pass phrases.
            NLOG_ERROR(logger(), QStringLiteral("Dropped %1 bytes that are no answer").arg(object->size));
            m_scan.skipping = true;
            continue;
        }
        deliver(message, *responseType);
    }
    const qsizetype finished = m_scan.finishedLength();
    m_readableData.remove(0, finished);
    m_scan.dropLeading(finished);
}

void Channel::deliver(const QByteArray& message, const QString& responseType)
{
    NLOG_DEBUG(logger(), QStringLiteral("Got a full message"));
    if (!m_callback)
        return;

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
    NLOG_NOTICE(logger(), QStringLiteral("Unexpected response type: ") + responseType + QStringLiteral(" vs ")
                              + *expected);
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
    if (!m_callback)
        return;
    failLater(std::exchange(m_callback, nullptr), std::move(error));
}

} // namespace NodraBluetooth
