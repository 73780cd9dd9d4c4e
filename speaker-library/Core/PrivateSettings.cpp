#include "Core/PrivateSettings.h"

#include "Core/FileError.h"
#include "Core/Files.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Core {

namespace {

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
    if (descriptor < 0)
        return;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600)
        ::fchmod(descriptor, 0600);
    ::close(descriptor);
}

} // namespace

PrivateSettings::PrivateSettings()
{
    prepare(fileName());
}

} // namespace Core
