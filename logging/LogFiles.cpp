/*
 * Helpers the log rotation uses to look at, clear, read and restrict the files at its names. Each
 * check uses lstat, so a symbolic link is seen as itself and never followed. Whatever stands at a
 * name and is not a plain file goes through removeForeign, which reports on standard output.
 * takeLeftover hands back an open descriptor that the caller owns and must close.
 */
#include "logging/LogFiles.h"

#include "Core/Files.h"
#include "logging/StandardOutput.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace Logging::LogFiles {

namespace {

// Removes what is at `path`, a folder with all it holds; a symbolic link is removed
// itself, never followed, and no other file system is entered.
bool removeEntirely(const QByteArray& path)
{
    const auto removeOne = [](const char* item, const struct stat*, int, struct FTW*) {
        return ::remove(item);
    };
    // FTW_DEPTH visits a folder's contents before the folder, so remove() finds it empty; 16
    // bounds the descriptors nftw holds open; FTW_PHYS keeps links unfollowed and FTW_MOUNT keeps
    // the walk on one file system.
    return ::nftw(path.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

} // namespace

bool exists(const QByteArray& path)
{
    struct stat status {};
    // A dangling link still counts as existing, since lstat does not follow it.
    return ::lstat(path.constData(), &status) == 0;
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    // Device and inode name one file whatever path reached it.
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool removeForeign(const QByteArray& path)
{
    const QString name = QFile::decodeName(path);
    if (!removeEntirely(path)) {
        StandardOutput::printLine(
            QStringLiteral("“%1” is in the way of the log rotation and could not be removed: %2")
                .arg(name, systemError(errno)));
        return false;
    }
    StandardOutput::printLine(
        QStringLiteral("Removed “%1”, which was in the way of the log rotation: it is not a "
                       "plain file the log writer can read.")
            .arg(name));
    return true;
}

bool clearName(const QByteArray& path)
{
    struct stat status {};
    // A missing name is already clear; any other lstat failure leaves it unclear.
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) ? ::unlink(path.constData()) == 0 : removeForeign(path);
}

Leftover takeLeftover(const QByteArray& path)
{
    struct stat status {};
    // A name that cannot even be examined is stuck.
    if (::lstat(path.constData(), &status) != 0)
        return {errno == ENOENT ? Leftover::Kind::none : Leftover::Kind::stuck};
    if (S_ISREG(status.st_mode)) {
        // Not blocking: by the time of the open, a pipe may stand there.
        const int descriptor = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0) {
            if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
                return {Leftover::Kind::file, descriptor};
            ::close(descriptor);
        } else if (errno == ENOENT) {
            // Vanished between lstat and open: nothing left.
            return {};
        } else if (errno != EACCES && errno != EPERM && errno != ELOOP) {
            // Out of descriptors or memory: the file stays for the next rotation.
            return {Leftover::Kind::stuck};
        }
    }
    // Reached for anything not a plain file, and for one the writer may not read (EACCES, EPERM)
    // or that turned into a link.
    return {removeForeign(path) ? Leftover::Kind::none : Leftover::Kind::stuck};
}

void restrictMode(const QByteArray& path, bool folder, mode_t mode)
{
    struct stat status {};
    // The 07777 mask includes the setuid, setgid and sticky bits, so a match skips the call.
    if (::lstat(path.constData(), &status) != 0
        || (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
        || (status.st_mode & 07777) == mode)
        return;
    ::fchmodat(AT_FDCWD, path.constData(), mode, AT_SYMLINK_NOFOLLOW);
}

void makeFolderPrivate(const QString& folder)
{
    if (QDir(folder) == QDir::home())
        return;
    const QByteArray native = QFile::encodeName(folder);
    struct stat status {};
    // Only a folder the effective user owns and without the sticky bit is narrowed, so a shared
    // folder keeps its mode.
    if (::lstat(native.constData(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & S_ISVTX) != 0)
        return;
    restrictMode(native, true, 0700);
}

qsizetype readAt(int descriptor, char* bytes, qsizetype size, qint64 offset)
{
    qsizetype filled = 0;
    // pread may return fewer bytes than asked; EINTR is retried, end of file ends early, and -1
    // means an error.
    while (filled < size) {
        const ssize_t read = ::pread(descriptor, bytes + filled, static_cast<std::size_t>(size - filled),
                                     static_cast<off_t>(offset + filled));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return -1;
        if (read == 0)
            break;
        filled += read;
    }
    return filled;
}

bool readAll(int descriptor, QByteArray& content)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return false;
    // Sized from st_size: a file that shrank is truncated to what was read, one that grew is read
    // only up to the old size.
    content.resize(static_cast<qsizetype>(status.st_size));
    const qsizetype filled = readAt(descriptor, content.data(), content.size(), 0);
    if (filled < 0)
        return false;
    content.truncate(filled);
    return true;
}

QStringList linkChain(const QString& path, int longest)
{
    QStringList chain;
    QByteArray current = QFile::encodeName(path);
    // The starting path is not in the list, and `longest` bounds a loop of links.
    while (chain.size() < longest) {
        std::optional<QByteArray> next = Core::Files::linkTarget(current);
        if (!next)
            break;
        current = std::move(*next);
        chain.append(QFile::decodeName(current));
    }
    return chain;
}

bool refusesHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

} // namespace Logging::LogFiles
