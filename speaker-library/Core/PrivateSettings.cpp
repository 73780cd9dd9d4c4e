#include "Core/PrivateSettings.h"

#include "Core/FileError.h"
#include "Core/Files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Core {

namespace {

// A link at the settings file is the user's: QSettings writes through it, and would
// make a missing file at its end with the umask's mode. That file is made here, 0600;
// one that exists keeps its mode.
void createLinkedFile(QByteArray link)
{
    // As many hops as the system follows itself.
    for (int hop = 0; hop < 40; ++hop) {
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(link.constData(), target.data(), std::size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return;
        target.truncate(length);
        if (!target.startsWith('/'))
            target.prepend(link.left(link.lastIndexOf('/') + 1));
        const int descriptor = ::open(target.constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            // A narrow umask must not leave the file unwritable.
            ::fchmod(descriptor, 0600);
            ::close(descriptor);
            return;
        }
        struct stat status {};
        if (errno != EEXIST || ::lstat(target.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return;
        link = target;
    }
}

void prepare(const QString& path)
{
    const QFileInfo file(path);
    const QByteArray native = QFile::encodeName(file.absoluteFilePath());
    struct stat status {};
    if (::stat(QFile::encodeName(file.absolutePath()).constData(), &status) != 0) {
        try {
            Files::makeFolder(file.absolutePath());
        } catch (const FileError&) {
            return; // QSettings meets the same failure and reports it
        }
    }
    // Not O_EXCL: the file may be there already and needs the same narrowing. O_NOFOLLOW
    // leaves a link alone, O_NONBLOCK keeps a pipe in its place from blocking.
    const int descriptor = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600)
            ::fchmod(descriptor, 0600);
        ::close(descriptor);
    } else if (errno == ELOOP) {
        createLinkedFile(native);
    }
}

} // namespace

PrivateSettings::PrivateSettings()
{
    prepare(fileName());
}

} // namespace Core
