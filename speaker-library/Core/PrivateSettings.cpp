#include "Core/PrivateSettings.h"

#include "Core/FileError.h"
#include "Core/Files.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Core {

namespace {

// As many as the system follows itself.
constexpr int maximumLinks = 40;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("no regular file");
}

// The user's files that QSettings() reads: the application's, which it also writes,
// then the organization's.
struct UserFiles {
    QString application;
    QString organization;
};

// Found without reading any settings file. A QSettings reads each of its files that
// exists while it is made, so its names come from one made for a name no file has:
// "<folder>/<name><extension>" tells the folder and the extension as Qt finds them
// (the default format, a path set with QSettings::setPath, the environment).
std::optional<UserFiles> userFiles()
{
    // As QSettings() picks them.
    const QString organization = QCoreApplication::organizationName().isEmpty()
        ? QCoreApplication::organizationDomain()
        : QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    if (organization.isEmpty())
        return std::nullopt; // QSettings keeps no user's file then
    // New in each run and told nowhere: nobody can have put anything there.
    static const QString unused =
        QStringLiteral(".unused-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QFileInfo probe(
        QSettings(QSettings::defaultFormat(), QSettings::UserScope, unused, QString()).fileName());
    const QString folder = probe.absolutePath() + u'/';
    const QString extension = probe.fileName().mid(unused.size());
    UserFiles files;
    if (!application.isEmpty())
        files.application = QFileInfo(folder + organization + u'/' + application + extension).absoluteFilePath();
    files.organization = QFileInfo(folder + organization + extension).absoluteFilePath();
    return files;
}

// Why QSettings must not read or write the file, if it must not. A regular file is
// fine, and so is a missing one: it is made 0600 before a save. A link is followed
// to its end, where a missing file is made 0600 now if QSettings writes the file,
// since QSettings would make it with the umask's mode; a file there keeps its mode.
// Other failures to reach the file are QSettings' own to meet and report.
std::optional<QString> problemWith(const QByteArray& name, bool writes)
{
    QByteArray path = name;
    struct stat status {};
    for (int links = 0;; ++links) {
        if (::lstat(path.constData(), &status) != 0) {
            const int error = errno;
            if (links == 0)
                return std::nullopt;
            if (error != ENOENT) {
                return QStringLiteral("its link leads to \"%1\", which cannot be examined (%2)")
                    .arg(QFile::decodeName(path), systemError(error));
            }
            if (!writes)
                return std::nullopt;
            const int descriptor =
                ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (descriptor < 0) {
                const int openError = errno;
                return QStringLiteral("its link leads to \"%1\", a missing file that cannot be made (%2)")
                    .arg(QFile::decodeName(path), systemError(openError));
            }
            // A narrow umask must not leave the file unwritable.
            ::fchmod(descriptor, 0600);
            ::close(descriptor);
            return std::nullopt;
        }
        if (S_ISREG(status.st_mode))
            return std::nullopt;
        if (!S_ISLNK(status.st_mode)) {
            if (links == 0)
                return QStringLiteral("it is %1").arg(kindOf(status.st_mode));
            return QStringLiteral("its link leads to %1, \"%2\"").arg(kindOf(status.st_mode), QFile::decodeName(path));
        }
        if (links == maximumLinks)
            return QStringLiteral("its links loop or go on for more than %1").arg(maximumLinks);
        std::optional<QByteArray> target = Files::linkTarget(path);
        if (!target) {
            const int error = errno;
            return QStringLiteral("the link \"%1\" on its way cannot be read (%2)")
                .arg(QFile::decodeName(path), systemError(error));
        }
        path = std::move(*target);
    }
}

// Where the user-scope settings go for the rest of a run whose settings file cannot
// be used: a folder only its owner may enter, removed at exit.
const QTemporaryDir& folderForThisRun()
{
    static const QTemporaryDir folder = [] {
        QTemporaryDir made;
        // Made with the umask's mode, which may leave its owner unable to make the
        // settings' own folder inside.
        if (made.isValid())
            ::chmod(QFile::encodeName(made.path()).constData(), 0700);
        return made;
    }();
    return folder;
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
    // leaves a link alone (checkFile has made what it leads to), O_NONBLOCK keeps a pipe
    // from blocking.
    const int descriptor = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600)
            ::fchmod(descriptor, 0600);
        ::close(descriptor);
    }
}

// QSettings reads its file while it is made: the check comes first.
QSettings::Scope checkedUserScope()
{
    if (const std::optional<QString> problem = PrivateSettings::checkFile())
        qCritical("%s", qPrintable(*problem));
    return QSettings::UserScope;
}

} // namespace

std::optional<QString> PrivateSettings::checkFile()
{
    // Writers on two threads must not both try to make the file at a link's end.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const std::optional<UserFiles> files = userFiles();
    if (!files)
        return std::nullopt;
    QStringList problems;
    const auto check = [&](const QString& fileName, bool writes) {
        if (fileName.isEmpty())
            return;
        if (const std::optional<QString> problem = problemWith(QFile::encodeName(fileName), writes))
            problems.append(QStringLiteral("The settings file \"%1\" cannot be used: %2.").arg(fileName, *problem));
    };
    check(files->application, true);
    check(files->organization, false);
    if (problems.isEmpty())
        return std::nullopt;
    const QTemporaryDir& folder = folderForThisRun();
    // Without a folder, a path below a device, where every read and write fails at once.
    QSettings::setPath(QSettings::defaultFormat(), QSettings::UserScope,
                       folder.isValid() ? folder.path() : QStringLiteral("/dev/null"));
    const QString description = problems.join(u' ');
    if (!folder.isValid()) {
        return description
            + QStringLiteral(" No settings are kept in this run: no folder could be made for them (%1).").arg(folder.errorString());
    }
    return description + QStringLiteral(" Settings last for this run only.");
}

PrivateSettings::PrivateSettings() : QSettings(checkedUserScope())
{
    prepare(fileName());
}

} // namespace Core
