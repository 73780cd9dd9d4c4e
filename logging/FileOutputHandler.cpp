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
#include <ftw.h>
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
std::atomic<FileOutputHandler::HardLinkFunction> hardLinkFunction{nullptr};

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

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Removes what is at `path`, a folder with all it holds; a symbolic link is removed
// itself, never followed, and no other file system is entered.
bool removeEntirely(const QByteArray& path)
{
    const auto removeOne = [](const char* item, const struct stat*, int, struct FTW*) {
        return ::remove(item);
    };
    return ::nftw(path.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

// Something other than a plain file the writer can read, at a name only a rotation uses:
// it holds nothing of the log, and left there it would stop every later rotation.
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

// Frees a name of a rotation whose plain file holds nothing to keep.
bool clearName(const QByteArray& path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) ? ::unlink(path.constData()) == 0 : removeForeign(path);
}

// What a rotation cut short left at one of its names.
struct Leftover {
    enum class Kind { none, file, stuck };
    Kind kind = Kind::none;
    int descriptor = -1; // a file's, open for reading
};

Leftover takeLeftover(const QByteArray& path)
{
    struct stat status {};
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
            return {};
        } else if (errno != EACCES && errno != EPERM && errno != ELOOP) {
            // Out of descriptors or memory: the file stays for the next rotation.
            return {Leftover::Kind::stuck};
        }
    }
    return {removeForeign(path) ? Leftover::Kind::none : Leftover::Kind::stuck};
}

// Owner-only modes for what the name itself holds: a symbolic link there is followed to
// write the log, but what it points to is the user's and keeps its mode.
void restrictMode(const QByteArray& path, bool folder, mode_t mode)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0
        || (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
        || (status.st_mode & 07777) == mode)
        return;
    ::fchmodat(AT_FDCWD, path.constData(), mode, AT_SYMLINK_NOFOLLOW);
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
    if (::lstat(native.constData(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & S_ISVTX) != 0)
        return;
    restrictMode(native, true, 0700);
}

// Reads up to `size` bytes at `offset`; -1 on failure.
qsizetype readAt(int descriptor, char* bytes, qsizetype size, qint64 offset)
{
    qsizetype filled = 0;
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

// Reads the whole file into `content`, whose capacity is kept for the next time.
bool readAll(int descriptor, QByteArray& content)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return false;
    content.resize(static_cast<qsizetype>(status.st_size));
    const qsizetype filled = readAt(descriptor, content.data(), content.size(), 0);
    if (filled < 0)
        return false;
    content.truncate(filled);
    return true;
}

void appendLittleEndian32(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

quint32 readLittleEndian32(const char* bytes)
{
    quint32 value = 0;
    for (int index = 3; index >= 0; --index)
        value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    return value;
}

// How link() answers where the file system has no hard links (vfat, exFAT, some network
// and FUSE file systems), or the file can take no more names.
bool refusesHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// What a pending archive found on its own holds, judged against the log file.
enum class PendingArchive {
    onlyCopy,    // its lines are nowhere else: it is placed
    stillInFile, // written, but the file was not yet emptied or replaced: the file keeps them
    torn,        // cut short while being written: the file still holds its lines
    unknown,     // it could not be read
};

// A pending archive is written whole before the step that makes it the only copy of its
// lines. When a rotation is cut short between the two, the file still begins with those
// lines, followed by the launch marker of the start that came since.
PendingArchive judgePending(int pending, int file, QByteArray& member)
{
    constexpr qsizetype headerSize = 10;
    constexpr qsizetype trailerSize = 8;
    if (!readAll(pending, member))
        return PendingArchive::unknown;
    if (member.size() < headerSize + trailerSize
        || !member.startsWith(QByteArrayView("\x1f\x8b\x08\x00", 4)))
        return PendingArchive::torn;

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return PendingArchive::unknown;
    stream.next_in = reinterpret_cast<Bytef*>(member.data() + headerSize);
    stream.avail_in = static_cast<uInt>(member.size() - headerSize - trailerSize);
    QByteArray inflated(64 * 1024, Qt::Uninitialized);
    QByteArray fromFile(inflated.size(), Qt::Uninitialized);
    uLong crc = crc32(0L, nullptr, 0);
    qint64 total = 0;
    bool fileBeginsWithIt = true;
    char last = '\n';
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
        stream.avail_out = static_cast<uInt>(inflated.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        const qsizetype produced = inflated.size() - static_cast<qsizetype>(stream.avail_out);
        if (produced == 0)
            continue;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(inflated.constData()), static_cast<uInt>(produced));
        if (fileBeginsWithIt) {
            const qsizetype read = readAt(file, fromFile.data(), produced, total);
            if (read < 0) {
                result = Z_ERRNO;
                break;
            }
            fileBeginsWithIt = read == produced && std::memcmp(fromFile.constData(), inflated.constData(),
                                                               static_cast<std::size_t>(produced)) == 0;
        }
        last = inflated.at(produced - 1);
        total += produced;
    } while (result != Z_STREAM_END);
    const uInt leftOver = stream.avail_in;
    inflateEnd(&stream);
    if (result == Z_MEM_ERROR || result == Z_ERRNO)
        return PendingArchive::unknown;
    const char* trailer = member.constData() + member.size() - trailerSize;
    if (result != Z_STREAM_END || leftOver != 0 || readLittleEndian32(trailer) != static_cast<quint32>(crc)
        || readLittleEndian32(trailer + 4) != static_cast<quint32>(total))
        return PendingArchive::torn;
    if (!fileBeginsWithIt)
        return PendingArchive::onlyCopy;

    // A start after a torn last line first ends that line.
    const QByteArray follows = (last == '\n' ? QByteArray() : QByteArray("\n"))
        + QByteArray(FileOutputHandler::launchMarker);
    const qsizetype read = readAt(file, fromFile.data(), follows.size(), total);
    if (read < 0)
        return PendingArchive::unknown;
    return QByteArrayView(fromFile.constData(), read) == follows ? PendingArchive::stillInFile
                                                                : PendingArchive::onlyCopy;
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
    const QByteArray native = QFile::encodeName(path);
    int descriptor = -1;
    for (int attempt = 1;; ++attempt) {
        descriptor = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            return fail(QStringLiteral("The file “%1” could not be opened: %2")
                            .arg(path, systemError(errno)));
        }
        reached(RotationStep::opened);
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
        // A rotation may have put a fresh file in the name since the open, and let go of
        // the one opened: only the lock on the file the name holds counts.
        struct stat opened {};
        struct stat named {};
        if (::fstat(descriptor, &opened) == 0 && ::stat(native.constData(), &named) == 0
            && sameFile(opened, named))
            break;
        ::close(descriptor);
        if (attempt == 10)
            return fail(QStringLiteral("The file “%1” keeps being replaced").arg(path));
    }
    restrictMode(native, false, 0600);
    for (qint64 k = 1; k <= maximumArchiveCount; ++k)
        restrictMode(QFile::encodeName(archivePath(path, k)), false, 0600);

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

void FileOutputHandler::useHardLinkFunction(HardLinkFunction function)
{
    hardLinkFunction.store(function, std::memory_order_release);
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

QString FileOutputHandler::freshPath() const
{
    return m_path + QStringLiteral(".fresh");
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
    struct stat status {};
    if (::lstat(live.constData(), &status) == 0 && S_ISLNK(status.st_mode))
        return archiveAwayFromLink();
    // The name holds the locked file until a fresh one, locked too, replaces it: another
    // process never finds the name free or unlocked, so it never writes the same file.
    const HardLinkFunction link = hardLinkFunction.load(std::memory_order_acquire);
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
    reached(RotationStep::movedAside);
    const int descriptor = takeName();
    if (descriptor < 0) {
        ::unlink(moved.constData());
        return false;
    }
    const int previous = m_descriptor;
    const qint64 previousPosition = m_position;
    m_descriptor = descriptor;
    m_position = 0;
    reached(RotationStep::reopened);

    finishRotation();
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
bool FileOutputHandler::writePendingFromLog()
{
    const QByteArray pending = QFile::encodeName(pendingArchivePath());
    if (!compressInto(m_descriptor, pending)) {
        ::unlink(pending.constData());
        return false;
    }
    reached(RotationStep::archiveWritten);
    return true;
}

// Without a second name for the file, the writer archives its content and then empties
// it, keeping the file and its lock all along. Cut short in between, the pending archive
// is found beside a file that still begins with its lines, and dropped (finishRotation).
bool FileOutputHandler::archiveInPlace()
{
    if (!writePendingFromLog())
        return false;
    const QByteArray pending = QFile::encodeName(pendingArchivePath());
    if (::ftruncate(m_descriptor, 0) != 0) {
        noteFailure(QStringLiteral("“%1” could not be emptied").arg(m_path), errno);
        ::unlink(pending.constData());
        return false;
    }
    ::lseek(m_descriptor, 0, SEEK_SET);
    m_position = 0;
    reached(RotationStep::emptied);
    placePending();
    return true;
}

// A link at the name and what it points to are the user's: that file is archived as it
// is and kept, never emptied, and a fresh file takes the name in place of the link. Cut
// short before that, the pending archive is dropped as in place.
bool FileOutputHandler::archiveAwayFromLink()
{
    if (!writePendingFromLog())
        return false;
    const QByteArray pending = QFile::encodeName(pendingArchivePath());
    if (!replaceLink()) {
        ::unlink(pending.constData());
        return false;
    }
    placePending();
    return true;
}

// A fresh file, made and locked beside the log, takes its name (from the file or from a
// link): the name never stands free or unlocked. The fresh file's descriptor, or -1 with
// nothing left behind.
int FileOutputHandler::takeName()
{
    const QByteArray live = QFile::encodeName(m_path);
    const QByteArray fresh = QFile::encodeName(freshPath());
    const int descriptor = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        noteFailure(QStringLiteral("“%1” could not be made").arg(freshPath()), errno);
        return -1;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.constData(), live.constData()) != 0) {
        noteFailure(QStringLiteral("“%1” could not take the log's name").arg(freshPath()), errno);
        ::unlink(fresh.constData());
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The log goes on in a fresh file at the name of a link; the file the link pointed to
// keeps every line written to it.
bool FileOutputHandler::replaceLink()
{
    const QString target = QFileInfo(m_path).symLinkTarget();
    const int descriptor = takeName();
    if (descriptor < 0)
        return false;
    ::close(m_descriptor);
    m_descriptor = descriptor;
    m_position = 0;
    reached(RotationStep::reopened);
    StandardOutput::printLine(
        QStringLiteral("The log file “%1” was a link to “%2”: a file of its own takes its place, and "
                       "“%2” keeps the lines written to it.")
            .arg(m_path, target));
    return true;
}

// Completes a rotation that was cut short: a moved file is compressed into the pending
// archive and removed, then the archives shift up and the pending archive becomes
// archive 1. True when nothing of a rotation is left.
bool FileOutputHandler::finishRotation()
{
    const QByteArray moved = QFile::encodeName(movedPath());
    const QByteArray pending = QFile::encodeName(pendingArchivePath());
    // A fresh file that never took the log's name has no line.
    if (!clearName(QFile::encodeName(freshPath()))) {
        noteFailure(QStringLiteral("“%1” could not be removed").arg(freshPath()), errno);
        return false;
    }
    // Cut short before a fresh file took the name: the moved name is a second name of
    // the file being written, which still holds all its lines.
    struct stat movedStatus {};
    struct stat liveStatus {};
    if (::lstat(moved.constData(), &movedStatus) == 0 && ::fstat(m_descriptor, &liveStatus) == 0
        && sameFile(movedStatus, liveStatus) && ::unlink(moved.constData()) != 0) {
        noteFailure(QStringLiteral("“%1” could not be removed").arg(movedPath()), errno);
        return false;
    }

    const Leftover movedFile = takeLeftover(moved);
    if (movedFile.kind == Leftover::Kind::stuck) {
        noteFailure(QStringLiteral("“%1” could not be read").arg(movedPath()), errno);
        return false;
    }
    if (movedFile.kind == Leftover::Kind::file) {
        struct stat status {};
        const bool hasLines = ::fstat(movedFile.descriptor, &status) != 0 || status.st_size > 0;
        // A pending archive beside the moved file may be torn: it is made again.
        const bool cleared = clearName(pending);
        if (!cleared)
            noteFailure(QStringLiteral("“%1” could not be removed").arg(pendingArchivePath()), errno);
        const bool archived = cleared && (!hasLines || compressInto(movedFile.descriptor, pending));
        ::close(movedFile.descriptor);
        if (!archived) {
            ::unlink(pending.constData());
            return false;
        }
        if (hasLines)
            reached(RotationStep::archiveWritten);
        // Only now is the pending archive the one copy of the lines.
        if (::unlink(moved.constData()) != 0) {
            noteFailure(QStringLiteral("“%1” could not be removed").arg(movedPath()), errno);
            ::unlink(pending.constData());
            return false;
        }
        reached(RotationStep::movedRemoved);
    }

    const Leftover pendingFile = takeLeftover(pending);
    if (pendingFile.kind == Leftover::Kind::stuck)
        noteFailure(QStringLiteral("“%1” could not be read").arg(pendingArchivePath()), errno);
    if (pendingFile.kind != Leftover::Kind::file)
        return pendingFile.kind == Leftover::Kind::none;
    // Made just now from the moved file, it is the only copy of its lines; found on its
    // own, it may not be.
    const PendingArchive state = movedFile.kind == Leftover::Kind::file
        ? PendingArchive::onlyCopy
        : judgePending(pendingFile.descriptor, m_descriptor, m_archiveBytes);
    ::close(pendingFile.descriptor);
    switch (state) {
    case PendingArchive::onlyCopy:
        return placePending();
    case PendingArchive::stillInFile:
    case PendingArchive::torn:
        if (::unlink(pending.constData()) == 0)
            return true;
        noteFailure(QStringLiteral("“%1” could not be removed").arg(pendingArchivePath()), errno);
        return false;
    case PendingArchive::unknown:
        noteFailure(QStringLiteral("“%1” could not be read").arg(pendingArchivePath()), errno);
        return false;
    }
    return false;
}

// The archives move up and the pending archive becomes archive 1. Cut short, the pending
// archive waits for the next rotation, which finishes this one first.
bool FileOutputHandler::placePending()
{
    shiftArchives();
    if (::rename(QFile::encodeName(pendingArchivePath()).constData(),
                 QFile::encodeName(archivePath(m_path, 1)).constData())
        != 0) {
        noteFailure(QStringLiteral("“%1” could not be renamed").arg(pendingArchivePath()), errno);
        return false;
    }
    reached(RotationStep::placed);
    return true;
}

// Writes one gzip member of the file open at `source` to a new file `target`.
bool FileOutputHandler::compressInto(int source, const QByteArray& target)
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

// Empties the file without an archive. What a link at the name points to is never
// emptied: a fresh file takes the name instead, and the linked file keeps its lines.
void FileOutputHandler::cut()
{
    m_nextRotationAttempt = 0;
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
                .arg(m_path, QString::number(size), m_rotationFailure));
    }
}

void FileOutputHandler::noteFailure(const QString& what, int error)
{
    m_rotationFailure = error == 0 ? what : what + QStringLiteral(": ") + systemError(error);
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
