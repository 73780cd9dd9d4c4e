/*
 * Builds P-256 keys and X.509 certificates with OpenSSL and hands them to tests as Qt objects.
 * makeCertificate fills in the serial, validity, names and extensions for an authority or a leaf,
 * then signs with the issuer's key; toQt converts through PEM in a memory BIO.
 * TestCertificateAuthority keeps its OpenSSL key and certificate in Private so it can sign further
 * certificates. It also records the authorities above it, so the identities it issues carry the
 * right intermediates. Each checked OpenSSL failure becomes a std::runtime_error through check().
 */
#include "TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace TestSupport {

namespace {

// The unique_ptr deleters free keys, certificates and BIOs on every path, including when check()
// throws.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePointer = std::unique_ptr<X509, CertificateDeleter>;
using BioPointer = std::unique_ptr<BIO, BioDeleter>;

// Throws with the name of the step, e.g. "test certificate: signature".
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPointer makeKey()
{
    // EVP_EC_gen makes a key on the named curve; a null result throws.
    KeyPointer key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer is set along with the subject so that authorityKeyIdentifier can copy the
    // issuer's subjectKeyIdentifier. For a self-signed certificate both are the same object.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

void setTime(ASN1_TIME* field, const QDateTime& time)
{
    // toSecsSinceEpoch counts from the epoch in UTC, so the QDateTime's time zone does not shift
    // the validity.
    check(ASN1_TIME_set(field, time_t(time.toSecsSinceEpoch())) != nullptr, "validity");
}

// A certificate for subjectKey, signed by issuerKey as issuer (itself when null).
CertificatePointer makeCertificate(const QString& commonName, EVP_PKEY* subjectKey,
                                   X509* issuer, EVP_PKEY* issuerKey, bool isAuthority,
                                   const CertificateValidity& validity,
                                   const QByteArray& extendedKeyUsage = "serverAuth",
                                   const QStringList& extraDNSNames = {})
{
    CertificatePointer certificate(X509_new());
    check(certificate != nullptr, "allocation");
    // The version field is zero-based: 2 means X.509 v3, the version that carries extensions.
    X509_set_version(certificate.get(), 2);

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the 128-bit serial a positive DER integer.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);

    setTime(X509_getm_notBefore(certificate.get()), validity.notBefore);
    setTime(X509_getm_notAfter(certificate.get()), validity.notAfter);
    X509_set_pubkey(certificate.get(), subjectKey);

    X509_NAME* name = X509_get_subject_name(certificate.get());
    const QByteArray commonNameBytes = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Test Fixtures"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonNameBytes.constData()),
                               -1, -1, 0);
    // With no issuer the certificate names itself, which makes it a self-signed root.
    X509* issuerCertificate = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate));

    // The subject key identifier has to come first: on a root, keyid:always reads it from this
    // same certificate.
    addExtension(certificate.get(), issuerCertificate, NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), issuerCertificate, NID_authority_key_identifier,
                 "keyid:always");
    // Authorities may sign certificates and revocation lists. Leaves get CA:FALSE, the key usages
    // of a TLS key and the requested extended usage.
    if (isAuthority) {
        addExtension(certificate.get(), issuerCertificate, NID_basic_constraints,
                     "critical,CA:TRUE");
        addExtension(certificate.get(), issuerCertificate, NID_key_usage,
                     "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        addExtension(certificate.get(), issuerCertificate, NID_basic_constraints,
                     "critical,CA:FALSE");
        addExtension(certificate.get(), issuerCertificate, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment");
        addExtension(certificate.get(), issuerCertificate, NID_ext_key_usage,
                     extendedKeyUsage.constData());
        QByteArray alternativeNames = "IP:127.0.0.1,DNS:localhost";
        for (const QString& name : extraDNSNames)
            alternativeNames += ",DNS:" + name.toUtf8();
        addExtension(certificate.get(), issuerCertificate, NID_subject_alt_name,
                     alternativeNames.constData());
    }

    // Signed with SHA-256 by the issuer's key, or by the subject's own key for a root.
    check(X509_sign(certificate.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()) > 0,
          "signature");
    return certificate;
}

QSslCertificate toQt(X509* certificate)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM certificate");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's buffer; the QByteArray copies it before the BIO is
    // freed at return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QSslCertificate(QByteArray(data, int(size)), QSsl::Pem);
}

QSslKey toQt(EVP_PKEY* key)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // Qt must be told the algorithm, and keys made by makeKey are EC. A null QSslKey means Qt
    // could not read the PEM, and that throws.
    QSslKey converted(QByteArray(data, int(size)), QSsl::Ec, QSsl::Pem);
    check(!converted.isNull(), "key conversion");
    return converted;
}

} // namespace

QList<QSslCertificate> TestIdentity::chain() const
{
    // Leaf first, then the intermediates nearest first: the order a TLS server sends them in.
    return QList<QSslCertificate> { certificate } + intermediates;
}

// Keeps the OpenSSL objects for signing and a Qt copy of the certificate for callers.
struct TestCertificateAuthority::Private {
    KeyPointer key;
    CertificatePointer certificate;
    QSslCertificate qtCertificate;
    // The authorities above this one, nearest first (empty for a root).
    QList<QSslCertificate> ancestors;
};

TestCertificateAuthority::TestCertificateAuthority(const QString& commonName)
    : d(std::make_unique<Private>())
{
    d->key = makeKey();
    // The empty braces give CertificateValidity's defaults: from one day ago to thirty days ahead.
    d->certificate = makeCertificate(commonName, d->key.get(), nullptr, nullptr, true, {});
    d->qtCertificate = toQt(d->certificate.get());
}

// Used by issueIntermediate to wrap a Private it has already filled.
TestCertificateAuthority::TestCertificateAuthority(std::unique_ptr<Private> p) : d(std::move(p)) {}
TestCertificateAuthority::~TestCertificateAuthority() = default;
// Defaulted here, where Private is complete. A moved-from authority has a null d and may only be
// destroyed or assigned.
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&&) noexcept = default;
TestCertificateAuthority&
TestCertificateAuthority::operator=(TestCertificateAuthority&&) noexcept = default;

const QSslCertificate& TestCertificateAuthority::certificate() const
{
    return d->qtCertificate;
}

TestIdentity TestCertificateAuthority::issueServerIdentity(const QString& commonName,
                                                           const CertificateValidity& validity,
                                                           const QByteArray& extendedKeyUsage,
                                                           const QStringList& extraDNSNames) const
{
    KeyPointer key = makeKey();
    CertificatePointer certificate = makeCertificate(commonName, key.get(), d->certificate.get(),
                                                     d->key.get(), false, validity,
                                                     extendedKeyUsage, extraDNSNames);
    TestIdentity identity;
    identity.certificate = toQt(certificate.get());
    identity.privateKey = toQt(key.get());
    // Every authority up to the root, which a server does not present.
    identity.intermediates = QList<QSslCertificate> { d->qtCertificate } + d->ancestors;
    identity.intermediates.removeLast();
    return identity;
}

TestCertificateAuthority TestCertificateAuthority::issueIntermediate(const QString& commonName) const
{
    auto p = std::make_unique<Private>();
    p->key = makeKey();
    p->certificate = makeCertificate(commonName, p->key.get(), d->certificate.get(), d->key.get(),
                                     true, {});
    p->qtCertificate = toQt(p->certificate.get());
    p->ancestors = QList<QSslCertificate> { d->qtCertificate } + d->ancestors;
    return TestCertificateAuthority(std::move(p));
}

} // namespace TestSupport
