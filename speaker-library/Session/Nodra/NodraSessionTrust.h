#pragma once

// How a speaker connection answers the TLS server-trust challenge: the speaker's
// chain must verify up to one of six anchor certificates shipped with the library
// (three for production, three for development; the system's roots are never
// consulted and the address dialled is not compared), and the leaf must name the
// speaker's serial number as its subject common name or as a (DNS) subject
// alternative name, so that one speaker cannot answer for another.
//
// The asynchronous challenge on Qt: WebSocket's handshake pauses on the socket's
// certificate verdict (QAbstractSocket::PauseOnSslErrors over a configuration that
// trusts no root, so every handshake stops there) and waits, with the TCP
// connection held open, until the answer arrives; useCredential for the presented
// chain resumes it, anything else aborts it. A custom handleAuthChallenge hook sees
// the serial number and an AuthenticationChallenge: the host and port dialled and
// the ServerTrust, that is the chain as the speaker presented it (leaf first).
//
// Every step logs through the session's logger; nothing is cached between challenges.

#include "Core/Error.h"
#include "Session/Nodra/NodraSessionConfiguration.h"

#include <QList>
#include <QSslCertificate>
#include <QStringList>

#include <optional>

class NodraSessionTrust {
public:
    // A trust evaluation that failed, with the reason.
    class EvaluationError : public Core::Error {
    public:
        explicit EvaluationError(QString reason) : m_reason(std::move(reason)) {}
        QString typeName() const override { return QStringLiteral("EvaluationError"); }
        QString description() const override { return m_reason; }

    private:
        QString m_reason;
    };

    using SerialNumber = NodraSessionConfiguration::SerialNumber;
    using Credential = AuthenticationChallenge::Credential;

    // "NodraProd1" to "NodraProd3", "NodraDev1" to "NodraDev3", in this order.
    static QStringList nodraCertificateNames();
    // The bundle's subfolder of the anchors; each is "<name>.der", one DER certificate.
    static QString certificateSubdirectory();

    // What a connection attempt gives its WebSocket: each challenge goes to the hook
    // in a task of its own and is answered exactly once (cancelled when the hook fails).
    static AuthenticationChallenge::Handler challengeBridge(NodraSessionConfiguration::HandleAuthChallenge hook,
                                                            SerialNumber serialNumber);
    // The built-in challenge hook over the anchors of the bundle.
    static NodraSessionConfiguration::HandleAuthChallenge defaultChallengeHandler(ResourceBundle anchorBundle);

    // A credential for the presented chain when it passes every check, else nothing.
    // Never fails; every refusal is logged.
    static QCoro::Task<std::optional<Credential>> credentialForChallenge(AuthenticationChallenge challenge,
                                                                         SerialNumber serialNumber,
                                                                         ResourceBundle anchorBundle);
    // The chain judged against the anchors on the global thread pool; false or
    // EvaluationError when it does not verify.
    static QCoro::Task<bool> evaluateTrust(ServerTrust serverTrust, QList<QSslCertificate> anchors);
    // The six anchors in the order of their names, or nothing when any one of them is
    // missing, unreadable or not a certificate.
    static std::optional<QList<QSslCertificate>> loadAnchorCertificates(const ResourceBundle& anchorBundle);
    // Whether the certificate names the serial number, exactly, as its subject common
    // name or as a DNS subject alternative name.
    static bool namesSerialNumber(const QSslCertificate& certificate, const SerialNumber& serialNumber);
};
