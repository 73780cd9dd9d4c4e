#pragma once

// A real `mosquitto` broker for tests: a TLS listener on 127.0.0.1 with an ephemeral
// port and a certificate from a test authority made on the fly (valid for the name
// "localhost"), password accounts, no anonymous access. It can be stopped and started
// again on the same port, and stops by itself when destroyed. Messages are published
// with the `mosquitto_pub` tool under an account of the fixture's own, whose password
// carries the secret marker; the secrets guard is on while the broker lives.

#include "SecretsGuard.h"
#include "TestCertificates.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;

namespace TestSupport {

class MosquittoBroker {
public:
    // user name -> password
    using Accounts = QMap<QString, QString>;

    // Access by the broker's dynamic-security plugin in place of the password file:
    // the accounts connect, the fixture's publisher publishes anywhere, and an account
    // subscribes only to the topic patterns granted here; any other SUBSCRIBE is
    // refused with the MQTT 5 reason code 135 (not authorized). (A plain ACL file
    // cannot refuse a subscription: it only filters the messages.)
    struct DynamicSecurity {
        QMap<QString, QStringList> subscribePatterns; // user name -> patterns
    };

    explicit MosquittoBroker(Accounts accounts = {});
    MosquittoBroker(Accounts accounts, std::optional<DynamicSecurity> dynamicSecurity);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker and waits (bounded) until it accepts connections. The first
    // start picks a free port; later ones reuse it.
    bool start();
    // Stops the broker; connected clients lose their connection.
    void stop();
    bool isRunning() const;

    // Replaces an account's password; takes effect at once (the broker reloads).
    bool setPassword(const QString& user, const QString& password);

    QString host() const { return QStringLiteral("localhost"); }
    int port() const { return m_port; }
    // The PEM file of the authority that issued the broker's certificate.
    QString caFile() const;

    // Publishes one message with mosquitto_pub (MQTT 5, TLS); true when it went out.
    bool publish(const QString& topic, const QByteArray& payload, int qos = 1);

    // The account that publish() uses.
    static QString publisherUser() { return QStringLiteral("fixture-publisher"); }
    QString publisherPassword() const { return m_publisherPassword; }

    // The broker's log so far (connections, refusals, subscriptions).
    QString log() const;

private:
    bool writePasswordFile();
    bool writeConfiguration();
    bool prepareDynamicSecurity();
    bool grantDynamicSecurity();
    bool control(const QStringList& command) const;
    bool launch();
    bool launchOnAPort();
    bool waitUntilAccepting(std::chrono::milliseconds limit);

    SecretsGuard::Scope m_secretsGuard;
    QTemporaryDir m_dir;
    TestCertificateAuthority m_authority;
    Accounts m_accounts;
    std::optional<DynamicSecurity> m_dynamicSecurity;
    bool m_dynamicSecurityGranted = false;
    QString m_adminPassword;
    QString m_publisherPassword;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace TestSupport
