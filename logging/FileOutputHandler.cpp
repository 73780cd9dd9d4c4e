#include "logging/FileOutputHandler.h"

#include "Core/Constants.h"
#include "Core/FileError.h"
#include "Core/Files.h"
#include "logging/GzipCompressor.h"
#include "logging/LogFiles.h"
#include "logging/LogRotation.h"
#include "logging/OwnNameLink.h"
#include "logging/StandardOutput.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Logging {

namespace {

// After a batch, the writer waits this long for a block that still has room to fill.
constexpr std::chrono::milliseconds linger(1);
// With nothing to write, the writer looks again after 1, 2, 4... up to 16 ms, for a
// second after its last write, before it sleeps until a caller wakes it: a caller
// in that second only appends, and waking a thread costs the caller a system call
// and often the rest of its time slice.
constexpr std::chrono::milliseconds firstLook(1);
constexpr std::chrono::milliseconds longestLook(16);
constexpr std::chrono::milliseconds watch(1000);

} // namespace

std::shared_ptr<FileOutputHandler> FileOutputHandler::create(const QUrl& url,
                                                             qint64 maximumFileSize,
                                                             qint64 maximumArchiveCount,
                                                             bool* inUse)
{
    return create(url, maximumFileSize, maximumArchiveCount, inUse, Backlog{});
}

std::shared_ptr<FileOutputHandler> FileOutputHandler::create(const QUrl& url,
                                                             qint64 maximumFileSize,
                                                             qint64 maximumArchiveCount,
                                                             bool* inUse, Backlog backlog)
{
    if (inUse)
        *inUse = false;
    const auto fail = [](const QString& description) {
        StandardOutput::printLine(QStringLiteral("Error creating log consumer: ") + description);
        return std::shared_ptr<FileOutputHandler>();
    };
    if (!url.isLocalFile())
        return fail(QStringLiteral("“%1” is not a file URL").arg(url.toString()));
    const QString path = url.toLocalFile();
    const QString folder = QFileInfo(path).absolutePath();
    // The log carries personal data: only its owner may read it, whatever the modes
    // the folder, the file and the archives had before.
    if (!QFileInfo::exists(folder)) {
        try {
            Core::Files::makeFolder(folder);
        } catch (const Core::FileError& error) {
            return fail(error.description());
        }
    } else {
        LogFiles::makeFolderPrivate(folder);
    }
    const QByteArray native = QFile::encodeName(path);
    // Nothing is written through a link into the writer's own names: a file of its own,
    // already locked, takes the name first.
    QString linkFailure;
    int descriptor = OwnNameLink::replace(path, linkFailure);
    if (!linkFailure.isEmpty())
        return fail(linkFailure);
    for (int attempt = 1; descriptor < 0; ++attempt) {
        descriptor = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            return fail(QStringLiteral("The file “%1” could not be opened: %2")
                            .arg(path, LogFiles::systemError(errno)));
        }
        LogRotation::reached(RotationStep::opened);
        // Two processes appending to one file overwrite each other's lines.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            if (error == EWOULDBLOCK && inUse) {
                *inUse = true; // the caller says what it does instead
                return nullptr;
            }
            if (error == EWOULDBLOCK)
                return fail(QStringLiteral("The file “%1” is written by another process").arg(path));
            return fail(QStringLiteral("The file “%1” could not be locked: %2")
                            .arg(path, LogFiles::systemError(error)));
        }
        // A rotation may have put a fresh file in the name since the open, and let go of
        // the one opened: only the lock on the file the name holds counts.
        struct stat opened {};
        struct stat named {};
        if (::fstat(descriptor, &opened) == 0 && ::stat(native.constData(), &named) == 0
            && LogFiles::sameFile(opened, named))
            break;
        ::close(descriptor);
        descriptor = -1;
        if (attempt == 10)
            return fail(QStringLiteral("The file “%1” keeps being replaced").arg(path));
    }
    LogFiles::restrictMode(native, false, 0600);
    for (qint64 k = 1; k <= maximumArchiveCount; ++k)
        LogFiles::restrictMode(QFile::encodeName(archivePath(path, k)), false, 0600);

    off_t end = ::lseek(descriptor, 0, SEEK_END);
    // After a crash the last line may be torn: the marker still starts a line.
    char last = '\n';
    const bool torn = end > 0 && ::pread(descriptor, &last, 1, end - 1) == 1 && last != '\n';
    if (torn && Core::Files::writeAll(descriptor, "\n", 1))
        ++end;
    const qsizetype markerSize = static_cast<qsizetype>(std::strlen(launchMarker));
    if (end < 0 || !Core::Files::writeAll(descriptor, launchMarker, markerSize)) {
        const int error = errno;
        ::close(descriptor);
        return fail(QStringLiteral("The file “%1” could not be written: %2")
                        .arg(path, LogFiles::systemError(error)));
    }
    std::shared_ptr<FileOutputHandler> handler(new FileOutputHandler(
        url, path, maximumFileSize, maximumArchiveCount, backlog, descriptor, end + markerSize));
    // What a rotation cut short by a crash left: its lines are older than the file's.
    if (maximumArchiveCount > 0)
        handler->m_rotation->finish();
    return handler;
}

void FileOutputHandler::observeRotationSteps(RotationStepObserver observer)
{
    LogRotation::observeSteps(observer);
}

void FileOutputHandler::useHardLinkFunction(HardLinkFunction function)
{
    LogRotation::useHardLinkFunction(function);
}

FileOutputHandler::FileOutputHandler(QUrl url, QString path, qint64 maximumFileSize,
                                     qint64 maximumArchiveCount, Backlog backlog, int descriptor,
                                     qint64 position)
    : m_url(std::move(url))
    , m_path(std::move(path))
    , m_maximumFileSize(maximumFileSize)
    , m_maximumArchiveCount(maximumArchiveCount)
    , m_backlog{std::max<qsizetype>(backlog.blockSize, 1), std::max(backlog.blocks, 1)}
    , m_descriptor(descriptor)
    , m_position(position)
    , m_rotation(std::make_unique<LogRotation>(m_path, m_maximumArchiveCount, m_descriptor, m_position))
    , m_queue(QString::fromLatin1(Constants::applicationPrefix) + QStringLiteral(".logging.file"))
{
}

FileOutputHandler::~FileOutputHandler()
{
    waitForPendingWrites();
    ::close(m_descriptor);
}

void FileOutputHandler::write(QByteArrayView bytes)
{
    bool queueDrain = false;
    {
        std::unique_lock lock(m_pendingMutex);
        if (m_pending.empty() || m_pending.back().bytes.size() + bytes.size() > m_backlog.blockSize) {
            // Every block is taken: the writer, busy with them (blocks only exist while
            // it runs), hands one back.
            while (m_freeBlocks.empty() && m_statistics.blocksMade >= m_backlog.blocks) {
                ++m_statistics.waitsForRoom;
                ++m_roomWaiters;
                m_writerWakes.notify_one();
                m_roomFreed.wait(lock);
                --m_roomWaiters;
            }
            if (m_freeBlocks.empty()) {
                ++m_statistics.blocksMade;
                m_pending.emplace_back();
                m_pending.back().bytes.reserve(m_backlog.blockSize);
            } else {
                m_pending.push_back(std::move(m_freeBlocks.back()));
                m_freeBlocks.pop_back();
            }
            // A full block is worth writing now, whatever the writer waits for.
            if (m_pending.size() == 2)
                m_writerWakes.notify_one();
        }
        PendingBlock& block = m_pending.back();
        block.bytes.append(bytes);
        block.ends.push_back(block.bytes.size());
        queueDrain = !m_drainQueued;
        m_drainQueued = true;
    }
    if (queueDrain)
        m_queue.async([this] { drain(); });
}

void FileOutputHandler::waitForPendingWrites()
{
    {
        std::lock_guard lock(m_pendingMutex);
        ++m_waiters;
    }
    m_writerWakes.notify_all();
    m_queue.sync([] {});
    std::lock_guard lock(m_pendingMutex);
    --m_waiters;
}

FileOutputHandler::BacklogStatistics FileOutputHandler::backlogStatistics()
{
    std::lock_guard lock(m_pendingMutex);
    return m_statistics;
}

QString FileOutputHandler::archivePath(const QString& path, qint64 k)
{
    return path + u'.' + QString::number(k) + QStringLiteral(".gz");
}

// Takes the lines written so far in batches until none have come for a while. Lines
// tend to come in runs, so the writer waits a moment before taking a block that still
// has room, and keeps looking for new lines before it goes idle: callers in a run then
// neither wake the writer nor meet it at the lock, and each batch is written with few
// system calls.
void FileOutputHandler::drain()
{
    using Clock = std::chrono::steady_clock;
    std::vector<PendingBlock> batch;
    bool waited = false;
    auto look = firstLook;
    auto lastWrite = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(m_pendingMutex);
            // Blocks come back for reuse; one that a long line blew up goes.
            for (PendingBlock& block : batch) {
                if (block.bytes.capacity() > 2 * m_backlog.blockSize) {
                    --m_statistics.blocksMade;
                    continue;
                }
                block.bytes.resize(0);
                block.ends.clear();
                m_freeBlocks.push_back(std::move(block));
            }
            if (!batch.empty() && m_roomWaiters > 0)
                m_roomFreed.notify_all();
            batch.clear();
            const auto hurry = [this] { return writerMustHurry(); };
            if (!writerMustHurry()) {
                if (m_pending.empty()) {
                    const auto now = Clock::now();
                    if (now - lastWrite >= watch) {
                        m_drainQueued = false;
                        return;
                    }
                    m_writerWakes.wait_for(lock, look, hurry);
                    look = std::min(look * 2, longestLook);
                    waited = true;
                    continue;
                }
                if (!waited) {
                    m_writerWakes.wait_for(lock, linger, hurry);
                    waited = true;
                    continue;
                }
            }
            if (m_pending.empty()) {
                m_drainQueued = false;
                return;
            }
            batch.swap(m_pending);
        }
        waited = false;
        look = firstLook;
        for (const PendingBlock& block : batch)
            appendBlock(block);
        lastWrite = Clock::now();
    }
}

// Someone waits for the file or for a block, or a block is full.
bool FileOutputHandler::writerMustHurry() const
{
    return m_waiters > 0 || m_roomWaiters > 0 || m_pending.size() > 1;
}

// Appends a block's lines in order, exactly as if each had been appended on its own,
// but with one system call per run of lines between two rotations.
void FileOutputHandler::appendBlock(const PendingBlock& block)
{
    qsizetype appended = 0;
    for (const qsizetype end : block.ends) {
        if (!needsRotation(m_position + (end - appended)))
            continue;
        append(block.bytes.constData() + appended, end - appended);
        appended = end;
        rotate();
    }
    append(block.bytes.constData() + appended, block.bytes.size() - appended);
}

bool FileOutputHandler::needsRotation(qint64 position) const
{
    if (m_maximumFileSize <= 0)
        return true;
    // After a failed rotation the next attempt waits for some growth, not the next line.
    return position >= m_maximumFileSize
        && (position >= m_nextRotationAttempt || position >= hardLimit());
}

// If rotation keeps failing (full disk, unwritable folder), the file is cut without an
// archive once it reaches twice its limit: a broken archive never lets the log grow
// without bound.
qint64 FileOutputHandler::hardLimit() const
{
    if (m_maximumFileSize > std::numeric_limits<qint64>::max() / 2)
        return std::numeric_limits<qint64>::max();
    return 2 * std::max<qint64>(m_maximumFileSize, 0);
}

void FileOutputHandler::append(const char* bytes, qsizetype size)
{
    if (size == 0)
        return;
    if (Core::Files::writeAll(m_descriptor, bytes, size)) {
        m_position += size;
        return;
    }
    // A full disk or a vanished file: the line is lost, the writer carries on.
    const off_t position = ::lseek(m_descriptor, 0, SEEK_CUR);
    if (position >= 0)
        m_position = position;
}

void FileOutputHandler::rotate()
{
    // The lines stay in the file until an archive of them exists (up to the hard limit).
    if (m_maximumArchiveCount > 0 && m_rotation->archive()) {
        m_nextRotationAttempt = 0;
        return;
    }
    if (m_maximumArchiveCount > 0 && m_position < hardLimit()) {
        m_nextRotationAttempt = m_position + std::max<qint64>(m_maximumFileSize / 4, 1);
        return;
    }
    m_nextRotationAttempt = 0;
    m_rotation->cut();
}

std::optional<QByteArray> FileOutputHandler::gzipMember(QByteArrayView data)
{
    GzipCompressor compressor;
    QByteArray member;
    if (!compressor.gzip(data, member))
        return std::nullopt;
    return member;
}

} // namespace Logging
