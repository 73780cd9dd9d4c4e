#include "logging/LogRotation.h"

#include "Core/Files.h"
#include "logging/LogFiles.h"
#include "logging/PendingArchive.h"
#include "logging/StandardOutput.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Logging {

using namespace LogFiles;

namespace {

std::atomic<FileOutputHandler::RotationStepObserver> rotationStepObserver{nullptr};
std::atomic<FileOutputHandler::HardLinkFunction> hardLinkFunction{nullptr};

QString withError(const QString& what, int error)
{
    return error == 0 ? what : what + QStringLiteral(": ") + systemError(error);
}

} // namespace

void LogRotation::observeSteps(FileOutputHandler::RotationStepObserver observer)
{
    rotationStepObserver.store(observer, std::memory_order_release);
}

void LogRotation::useHardLinkFunction(FileOutputHandler::HardLinkFunction function)
{
    hardLinkFunction.store(function, std::memory_order_release);
}

void LogRotation::reached(Step step)
{
    if (const auto observer = rotationStepObserver.load(std::memory_order_acquire))
        observer(step);
}

LogRotation::LogRotation(const QString& path, qint64 maximumArchiveCount, int& descriptor, qint64& position)
    : m_path(path)
    , m_maximumArchiveCount(maximumArchiveCount)
    , m_descriptor(descriptor)
    , m_position(position)
{
}

QString LogRotation::movedPath(const QString& path)
{
    return path + QStringLiteral(".rotating");
}

QString LogRotation::freshPath(const QString& path)
{
    return path + QStringLiteral(".fresh");
}

QString LogRotation::pendingArchivePath(const QString& path)
{
    return FileOutputHandler::archivePath(path, 1) + QStringLiteral(".tmp");
}

bool LogRotation::isOwnName(const QString& path, const QString& name)
{
    const auto nameOf = [](const QString& ownPath) { return QFileInfo(ownPath).fileName(); };
    if (name == nameOf(movedPath(path)) || name == nameOf(freshPath(path)) || name == nameOf(pendingArchivePath(path)))
        return true;
    // An archive: "<log>.<k>.gz" for any k from 1, counted or not.
    const QString log = nameOf(path);
    const QString suffix = QStringLiteral(".gz");
    if (!name.startsWith(log + u'.') || !name.endsWith(suffix))
        return false;
    bool isNumber = false;
    const qint64 k = QStringView(name).mid(log.size() + 1, name.size() - log.size() - 1 - suffix.size()).toLongLong(&isNumber);
    return isNumber && k >= 1 && FileOutputHandler::archivePath(log, k) == name;
}

bool LogRotation::archive()
{
    // The names of a rotation must be free: an earlier one is finished first.
    if (!finish())
        return false;
    struct stat status {};
    if (::lstat(QFile::encodeName(m_path).constData(), &status) == 0 && S_ISLNK(status.st_mode))
        return archiveAwayFromLink();
    return archiveBySecondName();
}

// Moves the file aside, continues in a fresh one and archives the moved one; where the
// file cannot get a second name, archives it in place.
bool LogRotation::archiveBySecondName()
{
    const QByteArray live = QFile::encodeName(m_path);
    const QByteArray moved = QFile::encodeName(movedPath(m_path));
    // The name holds the locked file until a fresh one, locked too, replaces it: another
    // process never finds the name free or unlocked, so it never writes the same file.
    const FileOutputHandler::HardLinkFunction link = hardLinkFunction.load(std::memory_order_acquire);
    if ((link ? link(live.constData(), moved.constData()) : ::link(live.constData(), moved.constData())) != 0) {
        const int error = errno;
        if (!refusesHardLinks(error)) {
            noteFailure(QStringLiteral("“%1” could not get a second name").arg(m_path), error);
            return false;
        }
        if (!m_toldInPlace) {
            m_toldInPlace = true;
            StandardOutput::printLine(
                QStringLiteral("The log file “%1” cannot get a second name (%2): it is archived and then "
                               "emptied in place.")
                    .arg(m_path, systemError(error)));
        }
        return archiveInPlace();
    }
    reached(Step::movedAside);
    const int descriptor = takeName(m_path, m_failure);
    if (descriptor < 0) {
        ::unlink(moved.constData());
        return false;
    }
    const int previous = m_descriptor;
    const qint64 previousPosition = m_position;
    m_descriptor = descriptor;
    m_position = 0;
    reached(Step::reopened);

    finish();
    if (exists(moved) && ::rename(moved.constData(), live.constData()) == 0) {
        // Not archived: the lines go back where they were, the fresh file never got any.
        // The name is the locked file's again before the fresh one's lock goes.
        ::close(descriptor);
        m_descriptor = previous;
        m_position = previousPosition;
        return false;
    }
    // Archived, or moved aside for the next attempt: either way the lines are safe.
    ::close(previous);
    return true;
}

// The pending archive of the lines the open log file holds, written whole or not at all.
bool LogRotation::writePendingFromLog()
{
    const QByteArray pending = QFile::encodeName(pendingArchivePath(m_path));
    if (!compressInto(m_descriptor, pending)) {
        ::unlink(pending.constData());
        return false;
    }
    reached(Step::archiveWritten);
    return true;
}

// Without a second name for the file, the writer archives its content and then empties
// it, keeping the file and its lock all along. Cut short in between, the pending archive
// is found beside a file that still begins with its lines, and dropped (finish).
bool LogRotation::archiveInPlace()
{
    if (!writePendingFromLog())
        return false;
    const QByteArray pending = QFile::encodeName(pendingArchivePath(m_path));
    if (::ftruncate(m_descriptor, 0) != 0) {
        noteFailure(QStringLiteral("“%1” could not be emptied").arg(m_path), errno);
        ::unlink(pending.constData());
        return false;
    }
    ::lseek(m_descriptor, 0, SEEK_SET);
    m_position = 0;
    reached(Step::emptied);
    placePending();
    return true;
}

// A link at the name and what it points to are the user's: that file is archived as it
// is and kept, never emptied, and a fresh file takes the name in place of the link. Cut
// short before that, the pending archive is dropped as in place.
bool LogRotation::archiveAwayFromLink()
{
    if (!writePendingFromLog())
        return false;
    const QByteArray pending = QFile::encodeName(pendingArchivePath(m_path));
    if (!replaceLink()) {
        ::unlink(pending.constData());
        return false;
    }
    placePending();
    return true;
}

int LogRotation::takeName(const QString& path, QString& failure)
{
    const QByteArray live = QFile::encodeName(path);
    const QByteArray fresh = QFile::encodeName(freshPath(path));
    const int descriptor = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        failure = withError(QStringLiteral("“%1” could not be made").arg(freshPath(path)), errno);
        return -1;
    }
    // The umask may take even the owner's own bits, and a later start opens the log to write.
    ::fchmod(descriptor, 0600);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.constData(), live.constData()) != 0) {
        failure = withError(QStringLiteral("“%1” could not take the log's name").arg(freshPath(path)), errno);
        ::unlink(fresh.constData());
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The log goes on in a fresh file at the name of a link; the file the link pointed to
// keeps every line written to it.
bool LogRotation::replaceLink()
{
    const QString target = QFileInfo(m_path).symLinkTarget();
    const int descriptor = takeName(m_path, m_failure);
    if (descriptor < 0)
        return false;
    ::close(m_descriptor);
    m_descriptor = descriptor;
    m_position = 0;
    reached(Step::reopened);
    StandardOutput::printLine(
        QStringLiteral("The log file “%1” was a link to “%2”: a file of its own takes its place, and "
                       "“%2” keeps the lines written to it.")
            .arg(m_path, target));
    return true;
}

bool LogRotation::finish()
{
    const QByteArray moved = QFile::encodeName(movedPath(m_path));
    const QByteArray pending = QFile::encodeName(pendingArchivePath(m_path));
    // A fresh file that never took the log's name has no line.
    if (!clearName(QFile::encodeName(freshPath(m_path)))) {
        noteFailure(QStringLiteral("“%1” could not be removed").arg(freshPath(m_path)), errno);
        return false;
    }
    // Cut short before a fresh file took the name: the moved name is a second name of
    // the file being written, which still holds all its lines.
    struct stat movedStatus {};
    struct stat liveStatus {};
    if (::lstat(moved.constData(), &movedStatus) == 0 && ::fstat(m_descriptor, &liveStatus) == 0
        && sameFile(movedStatus, liveStatus) && ::unlink(moved.constData()) != 0) {
        noteFailure(QStringLiteral("“%1” could not be removed").arg(movedPath(m_path)), errno);
        return false;
    }

    const Leftover movedFile = takeLeftover(moved);
    if (movedFile.kind == Leftover::Kind::stuck) {
        noteFailure(QStringLiteral("“%1” could not be read").arg(movedPath(m_path)), errno);
        return false;
    }
    if (movedFile.kind == Leftover::Kind::file) {
        struct stat status {};
        const bool hasLines = ::fstat(movedFile.descriptor, &status) != 0 || status.st_size > 0;
        // A pending archive beside the moved file may be torn: it is made again.
        const bool cleared = clearName(pending);
        if (!cleared)
            noteFailure(QStringLiteral("“%1” could not be removed").arg(pendingArchivePath(m_path)), errno);
        const bool archived = cleared && (!hasLines || compressInto(movedFile.descriptor, pending));
        ::close(movedFile.descriptor);
        if (!archived) {
            ::unlink(pending.constData());
            return false;
        }
        if (hasLines)
            reached(Step::archiveWritten);
        // Only now is the pending archive the one copy of the lines.
        if (::unlink(moved.constData()) != 0) {
            noteFailure(QStringLiteral("“%1” could not be removed").arg(movedPath(m_path)), errno);
            ::unlink(pending.constData());
            return false;
        }
        reached(Step::movedRemoved);
    }

    const Leftover pendingFile = takeLeftover(pending);
    if (pendingFile.kind == Leftover::Kind::stuck)
        noteFailure(QStringLiteral("“%1” could not be read").arg(pendingArchivePath(m_path)), errno);
    if (pendingFile.kind != Leftover::Kind::file)
        return pendingFile.kind == Leftover::Kind::none;
    // Made just now from the moved file, it is the only copy of its lines; found on its
    // own, it may not be.
    const PendingArchive::Verdict verdict = movedFile.kind == Leftover::Kind::file
        ? PendingArchive::Verdict::onlyCopy
        : PendingArchive::judge(pendingFile.descriptor, m_descriptor, m_archiveBytes);
    ::close(pendingFile.descriptor);
    switch (verdict) {
    case PendingArchive::Verdict::onlyCopy:
        return placePending();
    case PendingArchive::Verdict::stillInFile:
    case PendingArchive::Verdict::torn:
        if (::unlink(pending.constData()) == 0)
            return true;
        noteFailure(QStringLiteral("“%1” could not be removed").arg(pendingArchivePath(m_path)), errno);
        return false;
    case PendingArchive::Verdict::unknown:
        noteFailure(QStringLiteral("“%1” could not be read").arg(pendingArchivePath(m_path)), errno);
        return false;
    }
    return false;
}

// The archives move up and the pending archive becomes archive 1. Cut short, the pending
// archive waits for the next rotation, which finishes this one first.
bool LogRotation::placePending()
{
    shiftArchives();
    if (::rename(QFile::encodeName(pendingArchivePath(m_path)).constData(),
                 QFile::encodeName(FileOutputHandler::archivePath(m_path, 1)).constData())
        != 0) {
        noteFailure(QStringLiteral("“%1” could not be renamed").arg(pendingArchivePath(m_path)), errno);
        return false;
    }
    reached(Step::placed);
    return true;
}

// Writes one gzip member of the file open at `source` to a new file `target`.
bool LogRotation::compressInto(int source, const QByteArray& target)
{
    if (!readAll(source, m_fileContent)) {
        noteFailure(QStringLiteral("The log's lines could not be read"), errno);
        return false;
    }
    if (!m_compressor.gzip(m_fileContent, m_archiveBytes)) {
        noteFailure(QStringLiteral("The log's lines could not be compressed"), 0);
        return false;
    }
    const int output = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = output >= 0
        && Core::Files::writeAll(output, m_archiveBytes.constData(), m_archiveBytes.size());
    const int error = errno;
    if (output >= 0 && ::close(output) == 0 && written)
        return true;
    noteFailure(QStringLiteral("“%1” could not be written").arg(QFile::decodeName(target)), written ? errno : error);
    return false;
}

// Moves archives 1 up to the first missing number one number up; with every number
// taken, the oldest is replaced. Moving from the top down, a shift cut short leaves the
// missing number where it stopped, so running it again goes on from there.
void LogRotation::shiftArchives()
{
    qint64 free = m_maximumArchiveCount;
    for (qint64 k = 1; k <= m_maximumArchiveCount; ++k) {
        if (!exists(QFile::encodeName(FileOutputHandler::archivePath(m_path, k)))) {
            free = k;
            break;
        }
    }
    for (qint64 k = free - 1; k >= 1; --k) {
        ::rename(QFile::encodeName(FileOutputHandler::archivePath(m_path, k)).constData(),
                 QFile::encodeName(FileOutputHandler::archivePath(m_path, k + 1)).constData());
        reached(Step::shifted);
    }
}

void LogRotation::cut()
{
    struct stat status {};
    if (::lstat(QFile::encodeName(m_path).constData(), &status) == 0 && S_ISLNK(status.st_mode)) {
        replaceLink();
        return;
    }
    const qint64 size = ::fstat(m_descriptor, &status) == 0 ? qint64(status.st_size) : m_position;
    const bool emptied = ::ftruncate(m_descriptor, 0) == 0;
    if (emptied)
        m_position = 0;
    ::lseek(m_descriptor, 0, SEEK_SET);
    // Without archives the file is only ever emptied; with them, lines are lost.
    if (emptied && m_maximumArchiveCount > 0 && size > 0) {
        StandardOutput::printLine(
            QStringLiteral("The log file “%1” was emptied without an archive, dropping %2 bytes: its "
                           "rotation keeps failing (%3).")
                .arg(m_path, QString::number(size), m_failure));
    }
}

void LogRotation::noteFailure(const QString& what, int error)
{
    m_failure = withError(what, error);
}

} // namespace Logging
