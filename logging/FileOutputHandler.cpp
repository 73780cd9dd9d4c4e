#include "logging/FileOutputHandler.h"

#include "Core/Constants.h"
#include "Core/Files.h"
#include "logging/StandardOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


#include <algorithm>
#include <atomic>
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

// Speed over size: rotation runs on the writer's queue while lines keep coming.
constexpr int compressionLevel = Z_BEST_SPEED;

// After a batch, the writer waits this long for a block that still has room to fill.
constexpr std::chrono::milliseconds linger(1);
// With nothing to write, the writer looks again after 1, 2, 4... up to 16 ms, for a
// second after its last write, before it sleeps until a caller wakes it: a caller
// in that second only appends, and waking a thread costs the caller a system call
// and often the rest of its time slice.
constexpr std::chrono::milliseconds firstLook(1);
constexpr std::chrono::milliseconds longestLook(16);
constexpr std::chrono::milliseconds watch(1000);

std::atomic<FileOutputHandler::RotationStepObserver> rotationStepObserver{nullptr};

void reached(FileOutputHandler::RotationStep step)
{
    if (const auto observer = rotationStepObserver.load(std::memory_order_acquire))
        observer(step);
}

bool exists(const QByteArray& path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

struct Failure {
    QString description;
};

// Creates every missing folder of `folder`, readable by the owner only.
std::optional<Failure> makeFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native[end] != '/')
            continue;
        const QByteArray part = native.left(end);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            return Failure{QStringLiteral("The folder “%1” could not be created: %2")
                               .arg(folder, systemError(errno))};
        }
    }
    return std::nullopt;
}

// An existing folder of ours is made private too; a shared one (sticky, like /tmp) or
// the home folder is left as it is.
void makeFolderPrivate(const QString& folder)
{
    if (QDir(folder) == QDir::home())
        return;
    const QByteArray native = QFile::encodeName(folder);
    struct stat status {};
    if (::stat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid() || (status.st_mode & S_ISVTX) != 0)
        return;
    if ((status.st_mode & 07777) != 0700)
        ::chmod(native.constData(), 0700);
}

// Reads the whole file into `content`, whose capacity is kept for the next time.
bool readAll(int descriptor, QByteArray& content)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return false;
    content.resize(static_cast<qsizetype>(status.st_size));
    qsizetype filled = 0;
    while (filled < content.size()) {
        const ssize_t read = ::pread(descriptor, content.data() + filled,
                                     static_cast<std::size_t>(content.size() - filled), filled);
        if (read < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (read == 0)
            break;
        filled += read;
    }
    content.truncate(filled);
    return true;
}

void appendLittleEndian32(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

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
        if (const auto failure = makeFolder(folder))
            return fail(failure->description);
    } else {
        makeFolderPrivate(folder);
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return fail(QStringLiteral("The file “%1” could not be opened: %2")
                        .arg(path, systemError(errno)));
    }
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
                        .arg(path, systemError(error)));
    }
    ::fchmod(descriptor, 0600);
    for (qint64 k = 1; k <= maximumArchiveCount; ++k)
        ::chmod(QFile::encodeName(archivePath(path, k)).constData(), 0600);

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
                        .arg(path, systemError(error)));
    }
    std::shared_ptr<FileOutputHandler> handler(new FileOutputHandler(
        url, path, maximumFileSize, maximumArchiveCount, backlog, descriptor, end + markerSize));
    // What a rotation cut short by a crash left: its lines are older than the file's.
    if (maximumArchiveCount > 0)
        handler->finishRotation();
    return handler;
}

void FileOutputHandler::observeRotationSteps(RotationStepObserver observer)
{
    rotationStepObserver.store(observer, std::memory_order_release);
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
    if (m_maximumArchiveCount > 0 && archive()) {
        m_nextRotationAttempt = 0;
        return;
    }
    if (m_maximumArchiveCount > 0 && m_position < hardLimit()) {
        m_nextRotationAttempt = m_position + std::max<qint64>(m_maximumFileSize / 4, 1);
        return;
    }
    cut();
}

QString FileOutputHandler::movedPath() const
{
    return m_path + QStringLiteral(".rotating");
}

QString FileOutputHandler::pendingArchivePath() const
{
    return archivePath(m_path, 1) + QStringLiteral(".tmp");
}

// Moves the file aside, continues in a fresh one and archives the moved one. False when
// the lines are still in the (unchanged) file: nothing was archived.
bool FileOutputHandler::archive()
{
    // The names of a rotation must be free: an earlier one is finished first.
    if (!finishRotation())
        return false;
    const QByteArray live = QFile::encodeName(m_path);
    const QByteArray moved = QFile::encodeName(movedPath());
    if (::rename(live.constData(), moved.constData()) != 0)
        return false;
    reached(RotationStep::movedAside);
    const int fresh = ::open(live.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fresh < 0) {
        ::rename(moved.constData(), live.constData());
        return false;
    }
    // The moved file keeps its lock; the fresh one needs its own. Only a process that
    // started in the moment no file was there can hold it: nothing better to do then.
    ::flock(fresh, LOCK_EX | LOCK_NB);
    const int previous = m_descriptor;
    const qint64 previousPosition = m_position;
    m_descriptor = fresh;
    m_position = 0;
    reached(RotationStep::reopened);

    finishRotation();
    if (exists(moved) && ::rename(moved.constData(), live.constData()) == 0) {
        // Not archived: the lines go back where they were, the fresh file never got any.
        ::close(fresh);
        m_descriptor = previous;
        m_position = previousPosition;
        return false;
    }
    // Archived, or moved aside for the next attempt: either way the lines are safe.
    ::close(previous);
    return true;
}

// Completes a rotation that was cut short: a moved file is compressed into the pending
// archive and removed, then the archives shift up and the pending archive becomes
// archive 1. True when nothing of a rotation is left.
bool FileOutputHandler::finishRotation()
{
    const QByteArray moved = QFile::encodeName(movedPath());
    const QByteArray pending = QFile::encodeName(pendingArchivePath());
    struct stat status {};
    if (::lstat(moved.constData(), &status) == 0) {
        // A pending archive beside the moved file may be torn: it is made again.
        ::unlink(pending.constData());
        if (status.st_size > 0) {
            if (!compressInto(moved, pending)) {
                ::unlink(pending.constData());
                return false;
            }
            reached(RotationStep::archiveWritten);
        }
        // Only now is the pending archive the one copy of the lines.
        if (::unlink(moved.constData()) != 0) {
            ::unlink(pending.constData());
            return false;
        }
        reached(RotationStep::movedRemoved);
    }
    if (::lstat(pending.constData(), &status) != 0)
        return true;
    if (!S_ISREG(status.st_mode))
        return false;
    shiftArchives();
    if (::rename(pending.constData(), QFile::encodeName(archivePath(m_path, 1)).constData()) != 0)
        return false;
    reached(RotationStep::placed);
    return true;
}

// Writes one gzip member of the file `source` to the file `target`.
bool FileOutputHandler::compressInto(const QByteArray& source, const QByteArray& target)
{
    const int input = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return false;
    const bool read = readAll(input, m_fileContent);
    ::close(input);
    if (!read || !m_compressor.gzip(m_fileContent, m_archiveBytes))
        return false;
    const int output = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0)
        return false;
    const bool written = Core::Files::writeAll(output, m_archiveBytes.constData(), m_archiveBytes.size());
    return ::close(output) == 0 && written;
}

// Moves archives 1 up to the first missing number one number up; with every number
// taken, the oldest is replaced. Moving from the top down, a shift cut short leaves the
// missing number where it stopped, so running it again goes on from there.
void FileOutputHandler::shiftArchives()
{
    qint64 free = m_maximumArchiveCount;
    for (qint64 k = 1; k <= m_maximumArchiveCount; ++k) {
        if (!exists(QFile::encodeName(archivePath(m_path, k)))) {
            free = k;
            break;
        }
    }
    for (qint64 k = free - 1; k >= 1; --k) {
        ::rename(QFile::encodeName(archivePath(m_path, k)).constData(),
                 QFile::encodeName(archivePath(m_path, k + 1)).constData());
        reached(RotationStep::shifted);
    }
}

void FileOutputHandler::cut()
{
    if (::ftruncate(m_descriptor, 0) == 0)
        m_position = 0;
    ::lseek(m_descriptor, 0, SEEK_SET);
    m_nextRotationAttempt = 0;
}

// Writes one gzip member of `data` into `member` with a stream set up by deflateInit2
// for raw DEFLATE (or reset since).
bool FileOutputHandler::Compressor::gzip(QByteArrayView data, QByteArray& member)
{
    // The member's length field holds 32 bits; larger input is beyond the format.
    if (data.size() > static_cast<qsizetype>(std::numeric_limits<uInt>::max()))
        return false;
    if (!ready) {
        if (deflateInit2(&stream, compressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
            != Z_OK)
            return false;
        ready = true;
    } else if (deflateReset(&stream) != Z_OK) {
        return false;
    }
    const uLong bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    if (bound > std::numeric_limits<uInt>::max())
        return false;
    static constexpr char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 0};
    member.resize(static_cast<qsizetype>(sizeof header + bound + 8));
    std::memcpy(member.data(), header, sizeof header);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(member.data() + sizeof header);
    stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        return false;
    member.truncate(static_cast<qsizetype>(sizeof header) + static_cast<qsizetype>(stream.total_out));
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                            static_cast<uInt>(data.size()));
    appendLittleEndian32(member, static_cast<quint32>(crc));
    appendLittleEndian32(member, static_cast<quint32>(data.size()));
    return true;
}

FileOutputHandler::Compressor::~Compressor()
{
    if (ready)
        deflateEnd(&stream);
}

std::optional<QByteArray> FileOutputHandler::gzipMember(QByteArrayView data)
{
    Compressor compressor;
    QByteArray member;
    if (!compressor.gzip(data, member))
        return std::nullopt;
    return member;
}

} // namespace Logging
