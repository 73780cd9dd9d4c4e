/*
 * Runs a private pulseaudio daemon and drives it with pactl. start() makes the home/.config and
 * run folders inside a temporary folder, launches the daemon with an environment that points HOME
 * and the XDG folders there and sends its output to daemon.log, then probes the unix socket until
 * it accepts a connection. pactl() runs the client against that same socket through PULSE_SERVER,
 * and loadModule, addNullSink, unloadModule and channelMapOfSink are built on it. m_failure keeps
 * the reason for the last failed start, and the destructor stops the daemon.
 */
#include "PulseAudioServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

namespace TestSupport {

namespace {

// Both the daemon and each pactl run get this environment, so they see the same HOME and runtime
// folders and neither reads or writes the user's own.
QProcessEnvironment environmentFor(const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/run"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/home/.config"));
    // Nothing of the machine's own sound setup or session bus.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // pactl's output is parsed
    return environment;
}

} // namespace

// A short folder name: the socket's whole path must fit in 108 bytes.
PulseAudioServer::PulseAudioServer()
    : m_dir(QDir::tempPath() + QStringLiteral("/pulse-XXXXXX"))
{
}

// The body runs before m_dir is destroyed, so the daemon is stopped before QTemporaryDir, which
// removes its folder by default, deletes the socket and log.
PulseAudioServer::~PulseAudioServer()
{
    stop();
}

// The same socket path start() hands to the protocol module; it can be called before start,
// whether or not the daemon is up.
QString PulseAudioServer::address() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

bool PulseAudioServer::isRunning() const
{
    // m_process is null before start, after stop and after a failed wait for start; a daemon that
    // died keeps its QProcess but is no longer Running.
    return m_process && m_process->state() == QProcess::Running;
}

bool PulseAudioServer::start()
{
    // A second start on a live daemon succeeds at once; one that has exited gets a new QProcess at
    // the make_unique below, which replaces the old one.
    if (isRunning())
        return true;
    // Checking the PATH first gives a plain reason in failure() instead of a QProcess start error.
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
        m_failure = QStringLiteral("no pulseaudio executable on the PATH");
        return false;
    }
    // home/.config serves as both HOME and XDG_CONFIG_HOME, and run as XDG_RUNTIME_DIR; mkpath
    // makes the intermediate home folder as well.
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("home/.config"))
        || !QDir(m_dir.path()).mkpath(QStringLiteral("run"))) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    // The XDG base directory specification asks that XDG_RUNTIME_DIR be 0700 for its owner.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The socket sits in the temporary folder itself, not under run, and matches address().
    const QString socket = m_dir.filePath(QStringLiteral("native"));

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environmentFor(m_dir.path()));
    // Standard output truncates daemon.log and standard error appends to it, so with
    // --log-target=stderr the whole log ends up in the one file log() reads.
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("daemon.log")));
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("daemon.log")), QIODevice::Append);
    // A test that crashes must not leave a daemon behind that never exits by itself.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -n skips the default script and -L loads only the native protocol module on this socket with
    // anonymous clients; --exit-idle-time=-1 keeps the daemon alive with no clients, and
    // --daemonize=no keeps QProcess attached to the daemon itself.
    m_process->start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                      QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                      QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"),
                      QStringLiteral("-L"),
                      QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    // A successful start only means the program was launched; readiness is proven by the socket
    // probe below.
    if (!m_process->waitForStarted(5000)) {
        m_failure = QStringLiteral("pulseaudio did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    // Polls for up to 10 s: each round first checks that the daemon still lives, then tries to
    // connect for 200 ms, then sleeps 20 ms, so a socket that opens on the third round is seen
    // after about 0.7 s at most.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (!isRunning()) {
            // The daemon's log becomes the reason; m_process stays set and is replaced on the next
            // start.
            m_failure = QStringLiteral("pulseaudio exited: ") + log();
            return false;
        }
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(200)) {
            // The probe only has to prove that the socket accepts, so it drops its connection at
            // once.
            probe.abort();
            return true;
        }
        QThread::msleep(20);
    }
    m_failure = QStringLiteral("pulseaudio did not open its socket in time: ") + log();
    // On a timeout the daemon may still be running, so it is stopped here rather than left behind.
    stop();
    return false;
}

void PulseAudioServer::stop()
{
    if (!m_process)
        return;
    // Resetting afterwards makes isRunning() false and turns a second stop, such as the
    // destructor's, into the early return above.
    stopProcess(*m_process);
    m_process.reset();
}

// Each call starts a fresh pactl with the daemon's folders plus PULSE_SERVER set after
// environmentFor removed it, so the client reaches only this daemon.
std::optional<QString> PulseAudioServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment environment = environmentFor(m_dir.path());
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), arguments);
    // A pactl that does not start within 5 s or finish within 10 s is killed and reaped for up to
    // 1 s, and counts as failed.
    if (!process.waitForStarted(5000) || !process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    // A crash or any nonzero exit code gives no output; on success only standard output is
    // returned.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

int PulseAudioServer::loadModule(const QString& name, const QString& arguments)
{
    const auto output = pactl({QStringLiteral("load-module"), name, arguments});
    bool ok = false;
    // pactl load-module prints the new index, so "23\n" trims to 23; a failed call or text that is
    // not a number leaves ok false and gives -1, while index 0 still counts as valid.
    const int module = output ? output->trimmed().toInt(&ok) : -1;
    return ok ? module : -1;
}

int PulseAudioServer::addNullSink(const QString& sinkName, int channels, const QString& description,
                                  const QString& channelMap)
{
    // Without a map the channels are numbered, so 3 channels give "aux0,aux1,aux2".
    QString map = channelMap;
    if (map.isEmpty()) {
        QStringList aux;
        for (int channel = 0; channel < channels; ++channel)
            aux.append(QStringLiteral("aux%1").arg(channel));
        map = aux.join(u',');
    }
    // For example ("out", 2, "Test") gives sink_name=out channels=2 channel_map=aux0,aux1
    // sink_properties='device.description="Test"'.
    return loadModule(QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=%1 channels=%2 channel_map=%3 sink_properties='device.description=\"%4\"'")
                          .arg(sinkName)
                          .arg(channels)
                          .arg(map, description));
}

bool PulseAudioServer::unloadModule(int module)
{
    // True only when pactl exits with 0; its output is ignored.
    return pactl({QStringLiteral("unload-module"), QString::number(module)}).has_value();
}

// Walks the blocks of pactl list sinks: each "Name: " line sets whether the current block is this
// sink, and the first "Channel Map: " line inside it is cut after its 13 label characters, so
// "Channel Map: front-left,front-right" gives "front-left,front-right"; LC_ALL=C keeps these
// labels in English.
QString PulseAudioServer::channelMapOfSink(const QString& sinkName) const
{
    const auto output = pactl({QStringLiteral("list"), QStringLiteral("sinks")});
    if (!output)
        return {};
    bool inSink = false;
    for (const QString& line : output->split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("Name: ")))
            inSink = trimmed.mid(6) == sinkName;
        else if (inSink && trimmed.startsWith(QLatin1String("Channel Map: ")))
            return trimmed.mid(13);
    }
    // Empty when pactl fails or no sink of that name is listed.
    return {};
}

QString PulseAudioServer::log() const
{
    // Empty before the first start, since the file does not exist yet, or when it cannot be
    // opened.
    QFile file(m_dir.filePath(QStringLiteral("daemon.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace TestSupport
