#include "Core/Files.h"

#include "Core/FileError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Core::Files {

namespace {

// The random part of a temporary's name: what mkstemp puts in place of "XXXXXX".
constexpr qsizetype randomPartLength = 6;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool writeAll(int descriptor, const char* bytes, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, static_cast<std::size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

QByteArray read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const bool missing = !QFileInfo::exists(path);
        throw FileError(missing ? FileError::Case::noSuchFile : FileError::Case::readFailed, path,
                        missing ? QString() : file.errorString());
    }
    QByteArray data;
    const qint64 expected = file.size();
    if (expected > 0) {
        data.reserve(expected + readSlack);
        data.resize(expected);
        const qint64 count = file.read(data.data(), expected);
        data.resize(std::max<qint64>(count, 0));
    }
    // Whatever the file gained meanwhile, or all of it when it tells no size.
    if (file.error() == QFileDevice::NoError)
        data.append(file.readAll());
    if (file.error() != QFileDevice::NoError)
        throw FileError(FileError::Case::readFailed, path, file.errorString());
    return data;
}

// Not QSaveFile: it writes to the target of a link and keeps the target's mode.
// rename() replaces the directory entry itself, link or file.
void writeAtomically(const QString& path, const QByteArray& data)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + '.' + QByteArray(randomPartLength, 'X');
    // mkstemp creates the file exclusively (never through a link) with mode 0600.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        throw FileError(FileError::Case::writeFailed, path, systemError(errno));
    const auto fail = [&](int error) {
        ::close(descriptor);
        ::unlink(temporary.constData());
        throw FileError(FileError::Case::writeFailed, path, systemError(error));
    };
    // A umask never widens a mode, but a file system may: say it once more.
    if (::fchmod(descriptor, 0600) != 0 || !writeAll(descriptor, data.constData(), data.size()))
        fail(errno);
    // Some file systems cannot sync; the data is written all the same.
    if (::fsync(descriptor) != 0 && errno != EINVAL)
        fail(errno);
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw FileError(FileError::Case::writeFailed, path, systemError(error));
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw FileError(FileError::Case::writeFailed, path, systemError(error));
    }
}

bool isTemporaryOf(const QString& name, const QString& fileName)
{
    if (name.size() != fileName.size() + 1 + randomPartLength || !name.startsWith(fileName)
        || name[fileName.size()] != u'.')
        return false;
    for (qsizetype index = fileName.size() + 1; index < name.size(); ++index) {
        const char16_t unit = name[index].unicode();
        const bool allowed =
            (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9');
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QByteArray> linkTarget(const QByteArray& link)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), std::size_t(target.size()));
    if (length < 0)
        return std::nullopt;
    if (length >= target.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    target.truncate(length);
    if (!target.startsWith('/'))
        target.prepend(link.left(link.lastIndexOf('/') + 1));
    return target;
}

void makeFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat status {};
    if (::lstat(native.constData(), &status) == 0) {
        if (S_ISLNK(status.st_mode))
            throw FileError(FileError::Case::createDirectoryFailed, path, QStringLiteral("a symbolic link is there"));
        if (S_ISDIR(status.st_mode))
            return;
        throw FileError(FileError::Case::createDirectoryFailed, path, systemError(EEXIST));
    }
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native[end] != '/')
            continue;
        const QByteArray part = native.left(end);
        if (::mkdir(part.constData(), 0700) == 0) {
            // The umask may have taken the owner's own rights, and the next level could
            // not be made inside; only a folder made here, never an existing one. A file
            // system without modes (FAT) may refuse: the folder is there all the same.
            ::chmod(part.constData(), 0700);
        } else if (errno != EEXIST) {
            throw FileError(FileError::Case::createDirectoryFailed, path, systemError(errno));
        }
    }
    // A link that appeared meanwhile, or a file in the way of the last part.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw FileError(FileError::Case::createDirectoryFailed, path);
}

} // namespace Core::Files
