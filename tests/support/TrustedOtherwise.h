#pragma once

// Makes the process trust a root through the TLS default configuration, which stands
// for the machine's trusted roots, while the object lives.

#include <QSslCertificate>
#include <QSslConfiguration>

namespace TestSupport {

class TrustedOtherwise {
public:
    explicit TrustedOtherwise(const QSslCertificate& root) : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration configuration = m_saved;
        configuration.addCaCertificate(root);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ~TrustedOtherwise() { QSslConfiguration::setDefaultConfiguration(m_saved); }
    TrustedOtherwise(const TrustedOtherwise&) = delete;
    TrustedOtherwise& operator=(const TrustedOtherwise&) = delete;

private:
    QSslConfiguration m_saved;
};

} // namespace TestSupport
