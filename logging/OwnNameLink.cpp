#include "logging/OwnNameLink.h"

#include "logging/LogFiles.h"
#include "logging/LogRotation.h"
#include "logging/StandardOutput.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Logging::OwnNameLink {

namespace {

// As many links as the kernel follows on the way to a file.
constexpr int longestChain = 40;

// The first of the writer's own names, in the log's folder, that the link at `path`
// leads through; empty when there is none.
QString ownNameBehind(const QString& path, const struct stat& folder)
{
    for (const QString& entry : LogFiles::linkChain(path, longestChain)) {
        const qsizetype slash = entry.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : entry.left(slash);
        // The same folder by another path too: a link to it, or a way through "..".
        struct stat status {};
        if (::stat(QFile::encodeName(parent).constData(), &status) == 0 && LogFiles::sameFile(status, folder)
            && LogRotation::isOwnName(path, entry.mid(slash + 1)))
            return entry;
    }
    return {};
}

} // namespace

int replace(const QString& path, QString& failure)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISLNK(status.st_mode))
        return -1;
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (::stat(nativeFolder.constData(), &status) != 0 || ownNameBehind(path, status).isEmpty())
        return -1;

    // Two starting at once must not both take the name: the second to lock the folder
    // finds a file in place of the link, and finds it in use.
    const int folderDescriptor = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor < 0 || ::flock(folderDescriptor, LOCK_EX) != 0 || ::fstat(folderDescriptor, &status) != 0) {
        failure = QStringLiteral("The folder “%1” could not be locked: %2").arg(folder, LogFiles::systemError(errno));
        if (folderDescriptor >= 0)
            ::close(folderDescriptor);
        return -1;
    }
    const QString ownName = ownNameBehind(path, status);
    int descriptor = -1;
    QString why;
    if (ownName.isEmpty()) {
        // Replaced meanwhile.
    } else if (!LogFiles::clearName(QFile::encodeName(LogRotation::freshPath(path)))) {
        // What a rotation cut short left at the fresh name holds no line.
        why = QStringLiteral("“%1” could not be removed: %2")
                  .arg(LogRotation::freshPath(path), LogFiles::systemError(errno));
    } else {
        descriptor = LogRotation::takeName(path, why);
    }
    ::close(folderDescriptor);

    if (!why.isEmpty()) {
        failure = QStringLiteral("The file “%1” is a link to “%2”, one of the log writer's own names, and could "
                                 "not be replaced: %3")
                      .arg(path, ownName, why);
    } else if (descriptor >= 0) {
        StandardOutput::printLine(
            QStringLiteral("The log file “%1” was a link to “%2”, one of the log writer's own names: a file of "
                           "its own takes its place, and “%2” is handled as the writer's own.")
                .arg(path, ownName));
    }
    return descriptor;
}

} // namespace Logging::OwnNameLink
