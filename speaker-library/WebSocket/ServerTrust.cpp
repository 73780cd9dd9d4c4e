#include "WebSocket/ServerTrust.h"

#include <QSslError>
#include <QSslSocket>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

namespace {

struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextDeleter {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

std::unique_ptr<X509, CertificateDeleter> toOpenSSL(const QSslCertificate& certificate)
{
    // Qt's OpenSSL backend already holds the parsed certificate: share it rather than
    // decode the DER again, which OpenSSL 3 makes costly. Other backends: from DER.
    if (QSslSocket::activeBackend() == QLatin1String("openssl")) {
        if (auto* parsed = static_cast<X509*>(certificate.handle()); parsed && X509_up_ref(parsed) == 1)
            return std::unique_ptr<X509, CertificateDeleter>(parsed);
    }
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, CertificateDeleter>(d2i_X509(nullptr, &bytes, der.size()));
}

bool fail(QString* failure, const QString& reason)
{
    if (failure)
        *failure = reason;
    return false;
}

using Store = std::shared_ptr<X509_STORE>;

// A store of the anchors alone: the system's roots are never loaded into it. Null when
// one of them cannot be used.
Store makeStore(const QList<QSslCertificate>& anchors)
{
    Store store(X509_STORE_new(), StoreDeleter());
    if (!store)
        return nullptr;
    for (const QSslCertificate& anchor : anchors) {
        auto certificate = toOpenSSL(anchor);
        if (!certificate || X509_STORE_add_cert(store.get(), certificate.get()) != 1)
            return nullptr;
    }
    return store;
}

// The store of exactly these anchors. Building one costs more than a verification
// with it, and callers hand in the same few anchors every time: the last one built is
// kept and used again while the anchors are the same certificates. Nothing is added to
// a store once built, so verifications on several threads may share it.
Store storeFor(const QList<QSslCertificate>& anchors)
{
    static std::mutex mutex;
    static QList<QSslCertificate> lastAnchors;
    static Store lastStore;
    {
        std::lock_guard lock(mutex);
        if (lastStore && lastAnchors == anchors)
            return lastStore;
    }
    Store store = makeStore(anchors);
    if (!store)
        return nullptr;
    std::lock_guard lock(mutex);
    lastAnchors = anchors;
    lastStore = store;
    return store;
}

} // namespace

ServerTrust::ServerTrust(QList<QSslCertificate> certificateChain, QString host)
    : m_certificateChain(std::move(certificateChain)), m_host(std::move(host))
{
}

bool ServerTrust::evaluate(const QList<QSslCertificate>& anchors, QString* failure) const
{
    if (m_certificateChain.isEmpty())
        return fail(failure, QStringLiteral("the server presented no certificate"));
    if (anchors.isEmpty())
        return fail(failure, QStringLiteral("no anchor certificates"));

    const Store store = storeFor(anchors);
    if (!store)
        return fail(failure, QStringLiteral("an anchor certificate cannot be used"));

    auto leaf = toOpenSSL(m_certificateChain.first());
    if (!leaf)
        return fail(failure, QStringLiteral("the server's certificate cannot be read"));
    std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
    for (qsizetype i = 1; i < m_certificateChain.size(); ++i) {
        auto certificate = toOpenSSL(m_certificateChain[i]);
        if (!certificate || !sk_X509_push(untrusted.get(), certificate.get()))
            return fail(failure, QStringLiteral("a certificate of the chain cannot be read"));
        certificate.release();
    }

    std::unique_ptr<X509_STORE_CTX, ContextDeleter> context(X509_STORE_CTX_new());
    if (!context
        || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return fail(failure, QStringLiteral("out of memory"));
    // An anchor ends the chain even when it is not self-signed.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    // A certificate issued for clients or code signing does not make a server.
    if (X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER) != 1)
        return fail(failure, QStringLiteral("the server purpose cannot be checked"));
    if (X509_verify_cert(context.get()) == 1)
        return true;
    return fail(failure, QString::fromLatin1(X509_verify_cert_error_string(
                             X509_STORE_CTX_get_error(context.get()))));
}

bool ServerTrust::evaluateWithSystemRoots(QString* failure) const
{
    if (m_certificateChain.isEmpty())
        return fail(failure, QStringLiteral("the server presented no certificate"));
    const QList<QSslError> errors = QSslCertificate::verify(m_certificateChain, m_host);
    if (errors.isEmpty())
        return true;
    return fail(failure, errors.first().errorString());
}
