/*
 * Runs a mosquitto broker process for tests from a temporary directory. The constructor issues a
 * localhost server certificate and writes the CA, chain and key files. start() prepares access: a
 * password file made with mosquitto_passwd, or a dynamic-security file made with mosquitto_ctrl.
 * It then writes mosquitto.conf, launches the broker on a port and polls until it accepts TCP
 * connections. With dynamic security, the accounts and roles are pushed once to the running broker
 * through mosquitto_ctrl. Every tool runs synchronously through runTool, which counts only a
 * normal exit with code 0 as success.
 */
#include "MosquittoBroker.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <signal.h>
#include <sys/types.h>

namespace TestSupport {

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Binding port 0 lets the system pick a port. The server closes on return, so the port is free but
// not reserved. Returns 0 on failure, which launchOnAPort counts as a failed attempt.
int freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// Waits 5 s for the start and 10 s for the end, then kills the tool and reports failure. The write
// channel is always closed, so a tool reading standard input sees its end.
bool runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

MosquittoBroker::MosquittoBroker(Accounts accounts)
    : m_authority(QStringLiteral("Broker Test Authority")), m_accounts(std::move(accounts)),
      m_publisherPassword(markedSecret(QUuid::createUuid().toString(QUuid::WithoutBraces)))
{
    const TestIdentity identity = m_authority.issueServerIdentity(QStringLiteral("localhost"));
    QByteArray chain;
    // All certificates of the chain are concatenated as PEM, in the order chain() gives them, into
    // the one file the broker reads as certfile.
    for (const QSslCertificate& certificate : identity.chain())
        chain += certificate.toPem();
    writeFile(m_dir.filePath(QStringLiteral("ca.pem")), m_authority.certificate().toPem());
    writeFile(m_dir.filePath(QStringLiteral("server.pem")), chain);
    writeFile(m_dir.filePath(QStringLiteral("server.key")), identity.privateKey.toPem());
}

// Delegates first, so certificates and the publisher password exist. Only this overload makes an
// admin password; with the one-argument constructor it stays empty, and m_dynamicSecurity is empty
// there too.
MosquittoBroker::MosquittoBroker(Accounts accounts, std::optional<DynamicSecurity> dynamicSecurity)
    : MosquittoBroker(std::move(accounts))
{
    m_dynamicSecurity = std::move(dynamicSecurity);
    m_adminPassword = markedSecret(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

QString MosquittoBroker::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool MosquittoBroker::writePasswordFile()
{
    const QString path = m_dir.filePath(QStringLiteral("passwords"));
    // Starts from an empty file, so each call rebuilds the accounts from m_accounts plus the
    // publisher.
    if (!writeFile(path, {}))
        return false;
    Accounts all = m_accounts;
    // If a test account uses the publisher's name, the fixture's own password replaces it.
    all.insert(publisherUser(), m_publisherPassword);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!runTool(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), path, it.key(), it.value()}))
            return false;
    }
    return true;
}

// The plugin's configuration, made once: an administrator account and nothing else.
bool MosquittoBroker::prepareDynamicSecurity()
{
    const QString path = m_dir.filePath(QStringLiteral("dynamic-security.json"));
    // A file left by an earlier start is reused as is.
    return QFile::exists(path)
        || runTool(QStringLiteral("mosquitto_ctrl"),
                   {QStringLiteral("dynsec"), QStringLiteral("init"), path, QStringLiteral("admin"), m_adminPassword});
}

bool MosquittoBroker::control(const QStringList& command) const
{
    // Logs in as admin over TLS with the test CA, so the broker must be running on m_port.
    return runTool(QStringLiteral("mosquitto_ctrl"),
                   QStringList{QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(m_port),
                               QStringLiteral("--cafile"), caFile(), QStringLiteral("-u"), QStringLiteral("admin"),
                               QStringLiteral("-P"), m_adminPassword, QStringLiteral("dynsec")}
                       + command);
}

// The accounts and their rights, given to the running broker once (it keeps them).
bool MosquittoBroker::grantDynamicSecurity()
{
    const QString publisherRole = QStringLiteral("fixture-publisher");
    Accounts all = m_accounts;
    all.insert(publisherUser(), m_publisherPassword);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!control({QStringLiteral("createClient"), it.key(), QStringLiteral("-p"), it.value()}))
            return false;
    }
    // The publisher role may publish on "#", that is, on every topic.
    if (!control({QStringLiteral("createRole"), publisherRole})
        || !control({QStringLiteral("addRoleACL"), publisherRole, QStringLiteral("publishClientSend"),
                     QStringLiteral("#"), QStringLiteral("allow")})
        || !control({QStringLiteral("addClientRole"), publisherUser(), publisherRole}))
        return false;
    // Each listed user gets its own role. For example, {"u1": ["a/#", "b/+"]} makes the role
    // "subscriber-u1" with two subscribePattern rules and gives it to client u1.
    const auto& granted = m_dynamicSecurity->subscribePatterns;
    for (auto it = granted.cbegin(); it != granted.cend(); ++it) {
        const QString role = QStringLiteral("subscriber-") + it.key();
        if (!control({QStringLiteral("createRole"), role}))
            return false;
        for (const QString& pattern : it.value()) {
            if (!control({QStringLiteral("addRoleACL"), role, QStringLiteral("subscribePattern"), pattern,
                          QStringLiteral("allow")}))
                return false;
        }
        if (!control({QStringLiteral("addClientRole"), it.key(), role}))
            return false;
    }
    // Set only when every command succeeded, so start() does not push the accounts again after a
    // restart.
    m_dynamicSecurityGranted = true;
    return true;
}

bool MosquittoBroker::writeConfiguration()
{
    // Either the plugin with its config file or a plain password file supplies the accounts.
    const QString access = m_dynamicSecurity
        ? QStringLiteral("plugin /usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so\n"
                         "plugin_opt_config_file %1\n")
              .arg(m_dir.filePath(QStringLiteral("dynamic-security.json")))
        : QStringLiteral("password_file %1\n").arg(m_dir.filePath(QStringLiteral("passwords")));
    const QString configuration = QStringLiteral(
        "user root\n"
        "per_listener_settings false\n"
        "persistence false\n"
        "allow_anonymous false\n"
        "%1"
        "log_dest file %2\n"
        "log_type all\n"
        "listener %3 127.0.0.1\n"
        "cafile %4\n"
        "certfile %5\n"
        "keyfile %6\n"
        "tls_version tlsv1.2\n")
        .arg(access, m_dir.filePath(QStringLiteral("broker.log")))
        .arg(m_port)
        .arg(caFile(), m_dir.filePath(QStringLiteral("server.pem")),
             m_dir.filePath(QStringLiteral("server.key")));
    return writeFile(m_dir.filePath(QStringLiteral("mosquitto.conf")), configuration.toUtf8());
}

bool MosquittoBroker::launch()
{
    if (!writeConfiguration())
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral("mosquitto"),
                     {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process->waitForStarted(5000))
        return false;
    // waitForStarted only means the process exists; a bad configuration shows up as the process
    // exiting, which waitUntilAccepting notices through isRunning().
    return waitUntilAccepting(std::chrono::seconds(5));
}

bool MosquittoBroker::waitUntilAccepting(std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    // Each round tries a TCP connection for up to 200 ms and then sleeps 20 ms. It returns false
    // at once if the broker has exited.
    while (timer.elapsed() < limit.count()) {
        if (!isRunning())
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        if (socket.waitForConnected(200)) {
            // A completed TCP connect is enough to show the listener is up; no TLS handshake is
            // made.
            socket.abort();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool MosquittoBroker::start()
{
    if (isRunning())
        return true;
    // Access is prepared before every launch, so a password changed while stopped is in the file
    // the next start uses.
    if (m_dynamicSecurity ? !prepareDynamicSecurity() : !writePasswordFile())
        return false;
    if (!launchOnAPort())
        return false;
    // The grant runs only on the first successful start with dynamic security.
    return !m_dynamicSecurity || m_dynamicSecurityGranted || grantDynamicSecurity();
}

bool MosquittoBroker::launchOnAPort()
{
    // Once a port is known it is kept, so clients can reconnect to it. It is tried 20 times, 100
    // ms apart.
    if (m_port != 0) {
        // Restart on the same port; the old socket may linger briefly.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (launch())
                return true;
            stop();
            QThread::msleep(100);
        }
        return false;
    }
    // Another process may take the port between our look and the broker's bind.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Up to five fresh ports are tried; after the last failure m_port goes back to 0, so the
        // next start picks again.
        m_port = freePort();
        if (m_port != 0 && launch())
            return true;
        stop();
    }
    m_port = 0;
    return false;
}

void MosquittoBroker::stop()
{
    if (!m_process)
        return;
    stopProcess(*m_process);
    m_process.reset();
}

bool MosquittoBroker::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool MosquittoBroker::setPassword(const QString& user, const QString& password)
{
    // Recorded in any case, so a password file written later includes it.
    m_accounts.insert(user, password);
    if (m_dynamicSecurity)
        return !isRunning() || control({QStringLiteral("setClientPassword"), user, password});
    if (!writePasswordFile())
        return false;
    if (isRunning())
        return ::kill(pid_t(m_process->processId()), SIGHUP) == 0;
    return true;
}

bool MosquittoBroker::publish(const QString& topic, const QByteArray& payload, int qos)
{
    // "-s" reads the payload from standard input, which runTool writes and then closes; "-V
    // mqttv5" selects MQTT 5.
    return runTool(QStringLiteral("mosquitto_pub"),
                   {QStringLiteral("-h"), host(), QStringLiteral("-p"), QString::number(m_port),
                    QStringLiteral("--cafile"), caFile(), QStringLiteral("-u"), publisherUser(),
                    QStringLiteral("-P"), m_publisherPassword, QStringLiteral("-V"),
                    QStringLiteral("mqttv5"), QStringLiteral("-q"), QString::number(qos),
                    QStringLiteral("-t"), topic, QStringLiteral("-s")},
                   payload);
}

} // namespace TestSupport
