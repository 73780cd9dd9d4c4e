#pragma once

// The speaker's side of the Bluetooth LE set-up protocol, written apart from the
// code under test with OpenSSL's own calls: it reassembles framed requests,
// answers the key exchange with a P-256 key of its own, derives the channel key
// (ECDH, HKDF-SHA256), opens and seals AES-256-GCM values and answers "hello",
// "devicetoken", "bondtokenauth", "bondresult" and "remove". A handler per request
// type replaces the default answer: to answer differently, later, in pieces, with
// bytes that are no answer, or to drop the link instead. Its device token and its
// bonding answers carry the secret marker, and the secrets guard is on while it lives.

#include "JSON/Coding.h"
#include "SecretsGuard.h"

#include <QBluetoothUuid>
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace TestSupport {

class FakeGattPeripheral;

class SimulatedSpeaker {
public:
    using Handler = std::function<void(SimulatedSpeaker& speaker, const JSON::Value& request)>;

    SimulatedSpeaker();
    ~SimulatedSpeaker();

    void attach(const std::weak_ptr<FakeGattPeripheral>& peripheral) { m_peripheral = peripheral; }

    // Replaces the default answer to requests of that type (until replaced again).
    void onRequest(const QString& requestType, Handler handler) { m_handlers.insert(requestType, std::move(handler)); }
    // Answers requests of that type by default again.
    void restoreDefaultAnswer(const QString& requestType) { m_handlers.remove(requestType); }
    // Takes every complete message instead of reading and answering it.
    void setMessageSink(std::function<void(const QByteArray&)> sink) { m_sink = std::move(sink); }

    // Sends the answer on the characteristic of the last request, sealed on the
    // request characteristic, cut into pieces of at most pieceSize bytes.
    void answer(const QByteArray& json);
    void answer(const JSON::Value& json) { answer(JSON::write(json)); }
    // One value on the request characteristic exactly as given.
    void sendRawValue(const QByteArray& value);
    // One sealed value of the plaintext on the request characteristic.
    void sendSealedPiece(const QByteArray& plaintext);
    // Drops the link (through the central), with the error or none.
    void dropConnection(std::exception_ptr error = nullptr);

    // The speaker's own key as PEM, and the key the speaker derives from a peer's.
    QByteArray publicKeyPEM() const;
    std::optional<QByteArray> deriveKey(const QByteArray& peerPublicKeyPEM) const;
    // The channel key agreed in the last key exchange; empty before.
    const QByteArray& channelKey() const { return m_channelKey; }
    void setChannelKey(QByteArray key) { m_channelKey = std::move(key); }
    // Base64 of nonce, ciphertext and tag under the channel key, and the reverse
    // (none when the value does not open).
    QByteArray seal(const QByteArray& plaintext) const;
    std::optional<QByteArray> open(const QByteArray& value) const;

    // Called by the peripheral for every write.
    void receiveWrite(const QBluetoothUuid& characteristic, const QByteArray& value);

    // Default answers; the bonding answer is "answer:", the bonding token and the marker.
    QString deviceToken = markedSecret(QStringLiteral("device-token-1"));
    QSet<QString> knownNetworks = {QStringLiteral("Home")};
    qsizetype pieceSize = 180;

    // What the speaker saw.
    QList<JSON::Value> requests;     // every complete request, in order
    QStringList bondingResults;      // tokens of "bondresult"
    QStringList protocolErrors;      // frames out of order, values that did not open

private:
    struct Reassembly {
        QByteArray message;
        int expectedChunk = 1;
        int chunkCount = 0;
    };

    void receiveFrame(const QBluetoothUuid& characteristic, const QByteArray& frame);
    void handleMessage(const QByteArray& message);
    void answerByDefault(const QString& requestType, const JSON::Value& request);

    SecretsGuard::Scope m_secretsGuard;
    std::weak_ptr<FakeGattPeripheral> m_peripheral;
    std::shared_ptr<EVP_PKEY> m_key;
    QByteArray m_channelKey;
    QHash<QBluetoothUuid, Reassembly> m_reassembly;
    QBluetoothUuid m_lastCharacteristic;
    QHash<QString, Handler> m_handlers;
    std::function<void(const QByteArray&)> m_sink;
};

} // namespace TestSupport
