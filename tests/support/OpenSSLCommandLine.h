#pragma once

// Checks ES256 signatures with the `openssl` command-line tool, independently of the
// code under test: the public key and the signature are put into their DER forms here
// by hand.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace TestSupport {

namespace detail {
inline QByteArray derInteger(QByteArray bigEndian)
{
    while (bigEndian.size() > 1 && bigEndian.at(0) == '\0')
        bigEndian.remove(0, 1);
    if (static_cast<unsigned char>(bigEndian.at(0)) & 0x80)
        bigEndian.prepend('\0');
    return QByteArray(1, '\x02') + QByteArray(1, char(bigEndian.size())) + bigEndian;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace detail

// Whether `signature` (64 bytes r then s) is a valid ECDSA P-256 / SHA-256 signature
// of `message` under the public point `publicKey` (64 bytes X then Y).
inline bool verifyES256WithOpenSSL(const QByteArray& publicKey, const QByteArray& message,
                                   const QByteArray& signature)
{
    if (publicKey.size() != 64 || signature.size() != 64)
        return false;
    // SubjectPublicKeyInfo of an uncompressed P-256 point.
    const QByteArray spki = QByteArray::fromHex(
                                "3059301306072a8648ce3d020106082a8648ce3d030107034200")
        + QByteArray(1, '\x04') + publicKey;
    const QByteArray body = detail::derInteger(signature.left(32)) + detail::derInteger(signature.mid(32));
    const QByteArray derSignature = QByteArray(1, '\x30') + QByteArray(1, char(body.size())) + body;
    QByteArray pem = "-----BEGIN PUBLIC KEY-----\n";
    const QByteArray encoded = spki.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 64)
        pem += encoded.mid(i, 64) + '\n';
    pem += "-----END PUBLIC KEY-----\n";

    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString signaturePath = dir.filePath(QStringLiteral("signature.der"));
    const QString messagePath = dir.filePath(QStringLiteral("message"));
    if (!dir.isValid() || !detail::writeFile(keyPath, pem)
        || !detail::writeFile(signaturePath, derSignature)
        || !detail::writeFile(messagePath, message))
        return false;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                   keyPath, QStringLiteral("-signature"), signaturePath, messagePath});
    if (!openssl.waitForFinished(30000))
        return false;
    return openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0
        && openssl.readAllStandardOutput().contains("Verified OK");
}

} // namespace TestSupport
