/*
 * Event-loop waiting, temporary folders that the secrets guard reads before removal, the flag for
 * keeping logging handlers, fixture paths and stopping child processes.
 */
#include "TestSupport.h"

#include "SecretsGuard.h"

namespace TestSupport {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Checked before any waiting, so a condition already true returns at once, and with a zero
    // limit a false one returns false without processing events.
    while (!condition()) {
        if (elapsed.elapsed() >= limit.count())
            return false;
        // Blocks for at most 10 ms per round, so the condition is rechecked often.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void processEvents()
{
    // Posted events are delivered first, then processEvents handles the rest without waiting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TempDir::TempDir()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

namespace {
bool& handlersKept()
{
    // A function-local static is initialized on first call, so keepLoggingHandlers() works from
    // namespace-scope initializers in other files, whatever order they run in.
    static bool flag = false;
    return flag;
}
} // namespace

bool keepLoggingHandlers()
{
    handlersKept() = true;
    return true;
}

bool loggingHandlersKept()
{
    return handlersKept();
}

TempDir::~TempDir()
{
    // Runs before the m_dir member is destroyed, which removes the folder.
    SecretsGuard::scanFolder(m_dir.path());
}

QString fixturePath(const QString& relative)
{
#ifdef NODRA_FIXTURES_DIR
    return QDir(QStringLiteral(NODRA_FIXTURES_DIR)).filePath(relative);
#else
    return relative;
#endif
}

void stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // Termination gets 5 s, then a kill gets another 2 s.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace TestSupport
