#pragma once

// The certificate chain a TLS server presented during a handshake, as a challenge
// handler sees it, with the two ways of judging it: against chosen anchors only, or
// by the platform's ordinary rules.

#include <QList>
#include <QSslCertificate>
#include <QString>

class ServerTrust {
public:
    ServerTrust() = default;
    // The chain as presented, the server's own certificate first; the host as dialled.
    ServerTrust(QList<QSslCertificate> certificateChain, QString host);

    const QList<QSslCertificate>& certificateChain() const { return m_certificateChain; }
    const QString& host() const { return m_host; }

    // True when the chain verifies up to one of the anchors: signatures, validity
    // dates, authority constraints and the TLS-server purpose. No other root is consulted (an anchor may be
    // an intermediate authority) and the host name is not compared. On false,
    // failure (when given) receives the reason.
    bool evaluate(const QList<QSslCertificate>& anchors, QString* failure = nullptr) const;

    // The platform's ordinary rules: the system's trusted roots and the host name.
    bool evaluateWithSystemRoots(QString* failure = nullptr) const;

    bool operator==(const ServerTrust&) const = default;

private:
    QList<QSslCertificate> m_certificateChain;
    QString m_host;
};
