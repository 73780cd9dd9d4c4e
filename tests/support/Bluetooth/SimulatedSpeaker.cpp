/*
 * Plays the speaker's side of the set-up protocol. receiveWrite takes each written value: values
 * on the request characteristic are base64 AES-256-GCM blobs under the channel key, and values on
 * other characteristics are plain. Each frame starts with a chunk number and a chunk count, and
 * frames are reassembled per characteristic. A finished message goes to the sink if one is set;
 * otherwise it is parsed as JSON and answered by a registered handler or by answerByDefault. The
 * keyex default derives the channel key with P-256 ECDH and HKDF-SHA256, then replies with this
 * speaker's PEM key. Answers are split into pieces and notified on the characteristic of the last
 * message, sealed when that was the request characteristic. Problems are appended to
 * protocolErrors instead of being thrown.
 */
#include "Bluetooth/SimulatedSpeaker.h"

#include "Bluetooth/FakeGattPeripheral.h"
#include "Core/Constants.h"
#include "NodraBluetooth/SetupProtocol.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstring>

namespace TestSupport {

namespace {

// A sealed value is laid out as nonce, then ciphertext, then tag.
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

unsigned char* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}
const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

QByteArray base64(const QByteArray& data)
{
    // Four characters for every three bytes, rounded up, plus the terminator EVP_EncodeBlock
    // writes. For example, 5 bytes need 8 characters plus 1.
    QByteArray text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(bytes(text), bytes(data), int(data.size()));
    // Drops the terminator from the length.
    text.resize(length);
    return text;
}

std::optional<QByteArray> fromBase64(const QByteArray& text)
{
    // Only padded base64 is accepted: empty text or a length that is not a multiple of four gives
    // nullopt.
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    QByteArray data(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(bytes(data), bytes(text), int(text.size()));
    if (length < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes. For example, 8 characters ending in one "="
    // decode to 6 bytes, which are trimmed to 5.
    int padding = 0;
    if (text.endsWith("=="))
        padding = 2;
    else if (text.endsWith('='))
        padding = 1;
    data.resize(length - padding);
    return data;
}

} // namespace

SimulatedSpeaker::SimulatedSpeaker()
    : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free)
{
}

SimulatedSpeaker::~SimulatedSpeaker() = default;

QByteArray SimulatedSpeaker::publicKeyPEM() const
{
    BIO* output = BIO_new(BIO_s_mem());
    // Writes the public key as PEM text, the same form that deriveKey reads from the peer.
    PEM_write_bio_PUBKEY(output, m_key.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(output, &data);
    QByteArray pem(data, int(size));
    BIO_free(output);
    return pem;
}

std::optional<QByteArray> SimulatedSpeaker::deriveKey(const QByteArray& peerPublicKeyPEM) const
{
    BIO* input = BIO_new_mem_buf(peerPublicKeyPEM.constData(), int(peerPublicKeyPEM.size()));
    EVP_PKEY* peer = PEM_read_bio_PUBKEY(input, nullptr, nullptr, nullptr);
    BIO_free(input);
    // A peer key that does not parse gives nullopt.
    if (!peer)
        return std::nullopt;

    QByteArray secret;
    EVP_PKEY_CTX* agreement = EVP_PKEY_CTX_new(m_key.get(), nullptr);
    size_t secretSize = 0;
    // The first derive call, with a null buffer, only reports the secret's size; the second call
    // fills the buffer.
    if (agreement && EVP_PKEY_derive_init(agreement) == 1 && EVP_PKEY_derive_set_peer(agreement, peer) == 1
        && EVP_PKEY_derive(agreement, nullptr, &secretSize) == 1) {
        secret.resize(qsizetype(secretSize));
        if (EVP_PKEY_derive(agreement, bytes(secret), &secretSize) != 1)
            secret.clear();
    }
    EVP_PKEY_CTX_free(agreement);
    EVP_PKEY_free(peer);
    // A failure at any step leaves the secret empty, so every failure ends here.
    if (secret.isEmpty())
        return std::nullopt;

    // HKDF through the older key-context interface, with the salt spelled out as
    // the digest's length of zeros (what an empty salt amounts to).
    const QByteArray salt(32, '\0');
    const QByteArray info(Constants::bluetoothKeyDerivationInfo);
    QByteArray key(32, '\0');
    size_t keySize = size_t(key.size());
    EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    const bool derived = kdf && EVP_PKEY_derive_init(kdf) == 1 && EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()) == 1
        && EVP_PKEY_CTX_set1_hkdf_salt(kdf, bytes(salt), int(salt.size())) == 1
        && EVP_PKEY_CTX_set1_hkdf_key(kdf, bytes(secret), int(secret.size())) == 1
        && EVP_PKEY_CTX_add1_hkdf_info(kdf, bytes(info), int(info.size())) == 1
        && EVP_PKEY_derive(kdf, bytes(key), &keySize) == 1;
    EVP_PKEY_CTX_free(kdf);
    if (!derived)
        return std::nullopt;
    // 32 bytes, the key size AES-256-GCM needs in seal and open.
    return key;
}

QByteArray SimulatedSpeaker::seal(const QByteArray& plaintext) const
{
    QByteArray combined(nonceSize + plaintext.size() + tagSize, '\0');
    // A fresh random nonce for each seal; it is also passed as the IV on the next init.
    RAND_bytes(bytes(combined), nonceSize);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalWritten = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr);
    EVP_EncryptInit_ex(context, nullptr, nullptr, bytes(m_channelKey), bytes(combined));
    EVP_EncryptUpdate(context, bytes(combined) + nonceSize, &written, bytes(plaintext), int(plaintext.size()));
    EVP_EncryptFinal_ex(context, bytes(combined) + nonceSize + written, &finalWritten);
    // GCM ciphertext is as long as the plaintext, so the tag starts right after nonceSize +
    // plaintext.size() bytes.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, tagSize, bytes(combined) + nonceSize + plaintext.size());
    EVP_CIPHER_CTX_free(context);
    return base64(combined);
}

std::optional<QByteArray> SimulatedSpeaker::open(const QByteArray& value) const
{
    const std::optional<QByteArray> combined = fromBase64(value);
    // Anything shorter than 28 bytes, or any value arriving before a channel key exists, does not
    // open.
    if (!combined || combined->size() < nonceSize + tagSize || m_channelKey.isEmpty())
        return std::nullopt;
    const int textSize = int(combined->size()) - nonceSize - tagSize;
    QByteArray plaintext(textSize, '\0');
    // The last 16 bytes are the tag.
    QByteArray tag = combined->right(tagSize);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalWritten = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr);
    EVP_DecryptInit_ex(context, nullptr, nullptr, bytes(m_channelKey), bytes(*combined));
    EVP_DecryptUpdate(context, bytes(plaintext), &written, bytes(*combined) + nonceSize, textSize);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag));
    // Final fails when the tag does not match, so a tampered value or one sealed under a different
    // key gives nullopt.
    const bool authentic = EVP_DecryptFinal_ex(context, bytes(plaintext) + written, &finalWritten) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!authentic)
        return std::nullopt;
    return plaintext;
}

void SimulatedSpeaker::receiveWrite(const QBluetoothUuid& characteristic, const QByteArray& value)
{
    // Only the request characteristic carries sealed values; values on the key exchange
    // characteristic arrive plain, since no key exists before the exchange.
    if (characteristic == NodraBluetooth::requestCharacteristicUUID()) {
        const std::optional<QByteArray> frame = open(value);
        if (!frame) {
            protocolErrors.append(QStringLiteral("a value that does not open"));
            return;
        }
        receiveFrame(characteristic, *frame);
    } else {
        receiveFrame(characteristic, value);
    }
}

void SimulatedSpeaker::receiveFrame(const QBluetoothUuid& characteristic, const QByteArray& frame)
{
    // Each characteristic keeps its own reassembly state, created on first use.
    Reassembly& reassembly = m_reassembly[characteristic];
    if (frame.size() < 2) {
        protocolErrors.append(QStringLiteral("a frame without its header"));
        return;
    }
    // The header bytes are read as unsigned, so both fields range from 0 to 255.
    const int number = quint8(frame[0]);
    const int count = quint8(frame[1]);
    // Chunk 1 always starts over, dropping any message that was half finished.
    if (number == 1)
        reassembly = Reassembly{QByteArray(), 1, count};
    // With count 3, frames 1/3, 2/3 and 3/3 are accepted in that order. A 3/3 straight after 1/3
    // is logged and clears the state, so the next frame accepted must be a new chunk 1. A count of
    // 0 is always rejected.
    if (number != reassembly.expectedChunk || count != reassembly.chunkCount || count == 0) {
        protocolErrors.append(QStringLiteral("chunk %1 of %2 out of order").arg(number).arg(count));
        reassembly = Reassembly{};
        return;
    }
    reassembly.message += frame.sliced(2);
    ++reassembly.expectedChunk;
    // Only the last chunk completes the message.
    if (number < count)
        return;
    const QByteArray message = std::exchange(reassembly.message, QByteArray());
    // Remembered so that the answer goes back on the same characteristic and is sealed the same
    // way.
    m_lastCharacteristic = characteristic;
    // The sink gets the raw message and skips JSON parsing and all handlers.
    if (m_sink)
        return m_sink(message);
    handleMessage(message);
}

void SimulatedSpeaker::handleMessage(const QByteArray& message)
{
    JSON::Value request;
    try {
        request = JSON::parse(message);
    } catch (const std::exception&) {
        protocolErrors.append(QStringLiteral("a request that is not JSON"));
        return;
    }
    // Every request that parses is recorded, even one without a "req" field.
    requests.append(request);
    // A missing or non-string "req" gives an empty type, which reaches answerByDefault unless a
    // handler is registered for it.
    const QString requestType =
        request.is_object() && request.contains("req") && request["req"].is_string()
        ? QString::fromStdString(request["req"].get<std::string>())
        : QString();
    // A registered handler takes the place of the default answer for its type.
    if (const auto handler = m_handlers.value(requestType))
        return handler(*this, request);
    answerByDefault(requestType, request);
}

void SimulatedSpeaker::answerByDefault(const QString& requestType, const JSON::Value& request)
{
    const auto text = [&](const char* key) { return QString::fromStdString(request.value(key, std::string())); };
    if (requestType == u"keyex") {
        const std::optional<QByteArray> key = deriveKey(text("pubkey").toUtf8());
        if (!key) {
            protocolErrors.append(QStringLiteral("a public key that gives no key"));
            return;
        }
        // The key is stored before answering. The keyex answer is sealed only if the request came
        // on the request characteristic.
        m_channelKey = *key;
        answer(JSON::Value{{"rsp", "keyex"}, {"pubkey", publicKeyPEM().toStdString()}});
    } else if (requestType == u"hello") {
        answer(JSON::Value{{"rsp", "hello"}, {"res", "noerr"}});
    } else if (requestType == u"devicetoken") {
        const std::string key = std::string(Constants::makerWebOrigin) + "/spec/device_token";
        const JSON::Value token{{key, deviceToken.toStdString()}, {"iat", 1700000000}};
        answer(JSON::Value{{"rsp", "devicetoken"}, {"token", token.dump()}});
    } else if (requestType == u"bondtokenauth") {
        // The answer token is built from the bond token the client sent.
        const QString answerToken = markedSecret(QStringLiteral("answer:") + text("bondtoken"));
        answer(JSON::Value{{"rsp", "bondtokenauth"}, {"token", answerToken.toStdString()}});
    } else if (requestType == u"bondresult") {
        bondingResults.append(text("token"));
        answer(JSON::Value{{"rsp", "bondresult"}, {"res", "noerr"}});
    } else if (requestType == u"remove") {
        // remove reports whether the network was known; an unknown name gets "invssid".
        const bool known = knownNetworks.remove(text("s"));
        answer(JSON::Value{{"rsp", "remove"}, {"res", known ? "noerr" : "invssid"}});
    } else {
        // An unknown type is answered with "invreq" under the same type.
        answer(JSON::Value{{"rsp", requestType.toStdString()}, {"res", "invreq"}});
    }
}

void SimulatedSpeaker::answer(const QByteArray& json)
{
    const bool sealed = m_lastCharacteristic == NodraBluetooth::requestCharacteristicUUID();
    const auto peripheral = m_peripheral.lock();
    // If the peripheral is gone, the answer is dropped.
    if (!peripheral)
        return;
    // Each piece is sealed on its own. For example, 50 bytes with a piece size of 20 go out as
    // pieces of 20, 20 and 10.
    for (qsizetype offset = 0; offset < json.size(); offset += pieceSize) {
        const QByteArray piece = json.mid(offset, pieceSize);
        peripheral->notify(m_lastCharacteristic, sealed ? seal(piece) : piece);
    }
}

void SimulatedSpeaker::sendRawValue(const QByteArray& value)
{
    // Sends the bytes exactly as given on the request characteristic, with no sealing and no
    // splitting.
    if (const auto peripheral = m_peripheral.lock())
        peripheral->notify(NodraBluetooth::requestCharacteristicUUID(), value);
}

void SimulatedSpeaker::sendSealedPiece(const QByteArray& plaintext)
{
    // Seals the plaintext as a single value, without splitting it.
    sendRawValue(seal(plaintext));
}

void SimulatedSpeaker::dropConnection(std::exception_ptr error)
{
    if (const auto peripheral = m_peripheral.lock())
        peripheral->dropConnection(std::move(error));
}

} // namespace TestSupport
