/*
 * Builds the mount in steps, and each step can fail with a reason kept in m_failure. It checks for
 * root and /dev/fuse, makes an 8 MiB image in a temporary folder, formats it, attaches it to a
 * loop device and mounts that device with the FUSE driver. runTool() runs each external program
 * and returns either its output or a message. The destructor undoes the mount and then the loop
 * device.
 */
#include "ExfatMount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace TestSupport {

namespace {

struct Outcome {
    bool succeeded = false;
    QString output; // standard output, or what went wrong
};

Outcome runTool(const QString& name, const QStringList& arguments)
{
    QString program = QStandardPaths::findExecutable(name);
    // Looks in /usr/sbin and /sbin too when the program is not found on the search path.
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (program.isEmpty())
        return {false, name + QStringLiteral(" is not installed")};
    QProcess process;
    process.start(program, arguments);
    // A tool still running after 30 seconds is killed and waited for, so no process outlives the
    // call.
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished();
        return {false, name + QStringLiteral(" did not finish")};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {false, name + QStringLiteral(" failed: ")
                           + QString::fromLocal8Bit(process.readAllStandardError()).trimmed()};
    }
    return {true, QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed()};
}

} // namespace

ExfatMount::ExfatMount()
{
    m_mounted = mount();
}

ExfatMount::~ExfatMount()
{
    // When a normal unmount fails, a lazy unmount (-l) removes the mount point from the tree and
    // lets the file system go once nothing uses it.
    if (m_mounted && !runTool(QStringLiteral("umount"), {path()}).succeeded)
        runTool(QStringLiteral("umount"), {QStringLiteral("-l"), path()});
    // Detached once the file system lets go of it, should it still hold it.
    if (!m_loopDevice.isEmpty())
        runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loopDevice});
}

QString ExfatMount::path() const
{
    return m_dir.filePath(QStringLiteral("mount"));
}

bool ExfatMount::mount()
{
    if (::geteuid() != 0) {
        m_failure = QStringLiteral("attaching a loop device and mounting need root");
        return false;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_failure = QStringLiteral("no usable /dev/fuse");
        return false;
    }
    if (!m_dir.isValid() || !QDir().mkpath(path())) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    const QString image = m_dir.filePath(QStringLiteral("exfat.img"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(8 * 1024 * 1024)) {
        m_failure = QStringLiteral("the image could not be made");
        return false;
    }
    file.close();
    Outcome outcome = runTool(QStringLiteral("mkfs.exfat"), {image});
    if (outcome.succeeded) {
        // With --show, losetup prints the loop device it picked. That name is kept for the mount
        // and for detaching the device in the destructor.
        outcome = runTool(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (outcome.succeeded)
            m_loopDevice = outcome.output;
    }
    if (outcome.succeeded)
        outcome = runTool(QStringLiteral("mount.exfat-fuse"), {m_loopDevice, path()});
    if (!outcome.succeeded) {
        m_failure = outcome.output;
        return false;
    }
    return true;
}

} // namespace TestSupport
