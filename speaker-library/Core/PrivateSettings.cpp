#include "Core/PrivateSettings.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Core {

PrivateSettings::PrivateSettings()
{
    prepare(fileName());
}

void PrivateSettings::prepare(const QString& path)
{
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const qsizetype slash = native.lastIndexOf('/');
    if (slash <= 0)
        return;
    const QByteArray folder = native.left(slash);
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0) {
        for (qsizetype end = 1; end <= folder.size(); ++end) {
            if (end < folder.size() && folder[end] != '/')
                continue;
            const QByteArray part = folder.left(end);
            // A umask may narrow the mode further than 0700: the folder is ours, say it.
            if (::mkdir(part.constData(), 0700) == 0)
                ::chmod(part.constData(), 0700);
            else if (errno != EEXIST)
                return; // QSettings meets the same failure and reports it
        }
    }
    // Not O_EXCL: the file may be there already and needs the same narrowing. O_NOFOLLOW
    // leaves a link alone, O_NONBLOCK keeps a pipe in its place from blocking.
    const int descriptor = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600)
        ::fchmod(descriptor, 0600);
    ::close(descriptor);
}

} // namespace Core
