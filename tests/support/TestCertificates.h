#pragma once

// Certificates made on the fly for TLS tests: a certificate authority that issues
// P-256 server certificates for 127.0.0.1 (and intermediate authorities), so tests
// never depend on files or on the machine's trusted roots.

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <memory>

namespace TestSupport {

// What a TLS server presents: its certificate, the authorities between it and the
// root (leaf first, root left out) and its private key.
struct TestIdentity {
    QSslCertificate certificate;
    QList<QSslCertificate> intermediates;
    QSslKey privateKey;

    // The certificate followed by its intermediates.
    QList<QSslCertificate> chain() const;
};

struct CertificateValidity {
    QDateTime notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
    QDateTime notAfter = QDateTime::currentDateTimeUtc().addDays(30);
};

class TestCertificateAuthority {
public:
    // A self-signed root authority.
    explicit TestCertificateAuthority(const QString& commonName);
    ~TestCertificateAuthority();
    TestCertificateAuthority(TestCertificateAuthority&&) noexcept;
    TestCertificateAuthority& operator=(TestCertificateAuthority&&) noexcept;

    const QSslCertificate& certificate() const;

    // A server certificate signed by this authority, valid for the IP address
    // 127.0.0.1 and the name "localhost" (and the extra DNS names, as further
    // subject alternative names). extendedKeyUsage is OpenSSL's text for the
    // extension ("serverAuth", "clientAuth", "codeSigning", ...).
    TestIdentity issueServerIdentity(const QString& commonName = QStringLiteral("127.0.0.1"),
                                     const CertificateValidity& validity = {},
                                     const QByteArray& extendedKeyUsage = "serverAuth",
                                     const QStringList& extraDNSNames = {}) const;

    // An intermediate authority signed by this one; servers it issues present it as
    // their intermediate.
    TestCertificateAuthority issueIntermediate(const QString& commonName) const;

private:
    struct Private;
    explicit TestCertificateAuthority(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace TestSupport
