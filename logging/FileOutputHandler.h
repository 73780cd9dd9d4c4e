#pragma once

#include "Core/SerialQueue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Logging {

class LogRotation;

// Keeps one log file open for the whole run, appends finished lines to it on its own
// serial queue and, once the file reaches its size limit, turns it into the newest of
// a fixed number of gzip archives next to it ("app.log.1.gz" newest) and empties it.
// One process writes a file: the writer holds an advisory lock on it, and the file's
// name never stands empty or unlocked, not even during a rotation.
//
// A rotation can be cut short at any point (a crash, a kill) without losing or
// repeating a line: the file gets a second name ("app.log.rotating"), a fresh file made
// and locked beside it ("app.log.fresh") takes its name, the moved file is compressed
// into a pending archive ("app.log.1.gz.tmp") and removed, the archives shift up into
// the lowest free number, and the pending archive becomes archive 1. Whatever an
// interrupted rotation left is finished when the file is next opened, or before the next
// rotation; anything at those names that is not a plain file the writer can read is
// removed (a link itself, never what it points to).
//
// Where the file cannot get a second name (a file system without hard links), the writer
// archives it from its content and then empties it in place, holding the file and its
// lock all along. A symbolic link at the file's name is the user's, and so is what it
// points to: that file is archived as it is, never emptied, and a fresh file takes the
// name in place of the link. Either way the pending archive is written first; one found
// on its own beside a file that still begins with its lines (and then the launch marker
// of the next start) was cut short before the file was emptied or the link replaced, and
// is dropped. A link that leads to one of the writer's own names (a rotation's or an
// archive's) is not the user's: a fresh file takes the name when the file is opened,
// before anything is written through the link, and what it led to is that name's own.
class FileOutputHandler {
public:
    // Lines waiting for the disk sit in blocks of `blockSize` bytes (a longer line gets a
    // block of its own). At most `blocks` exist at once and are reused; a caller that
    // needs one more waits until the writer hands one back, so no line is ever dropped.
    struct Backlog {
        qsizetype blockSize = 64 * 1024;
        int blocks = 16;
    };

    struct BacklogStatistics {
        int blocksMade = 0;        // blocks allocated so far (never more than the bound)
        quint64 waitsForRoom = 0;  // times a caller waited for a block
    };

    // Opens or creates the file (and its folder), makes the folder, the file and its
    // archives readable by the owner only (a symbolic link is followed, but what it points
    // to keeps its mode), takes the file's lock and appends the launch
    // marker on a line of its own. Null when that fails; the reason goes to standard
    // output. A file that another writer holds gives null with *inUse set instead, when
    // the caller passes inUse.
    static std::shared_ptr<FileOutputHandler> create(const QUrl& url, qint64 maximumFileSize,
                                                     qint64 maximumArchiveCount,
                                                     bool* inUse = nullptr);
    static std::shared_ptr<FileOutputHandler> create(const QUrl& url, qint64 maximumFileSize,
                                                     qint64 maximumArchiveCount, bool* inUse,
                                                     Backlog backlog);
    ~FileOutputHandler();

    FileOutputHandler(const FileOutputHandler&) = delete;
    FileOutputHandler& operator=(const FileOutputHandler&) = delete;

    // Queues the bytes of one line and returns without waiting for the disk, unless the
    // backlog is full: then it waits for the writer to free a block.
    void write(QByteArrayView bytes);

    // Blocks until every write queued before the call has reached the file.
    void waitForPendingWrites();

    BacklogStatistics backlogStatistics();

    const QUrl& url() const { return m_url; }
    qint64 maximumFileSize() const { return m_maximumFileSize; }
    qint64 maximumArchiveCount() const { return m_maximumArchiveCount; }

    // Archive k of the log file at `path`: the path with ".k.gz" appended.
    static QString archivePath(const QString& path, qint64 k);

    // One gzip member (no name, no time, OS byte 0) over raw DEFLATE of `data`;
    // nothing when compression fails.
    static std::optional<QByteArray> gzipMember(QByteArrayView data);

    static constexpr const char* launchMarker = "-- App Launch --\n";

    // The steps of a rotation, in order: movedAside, reopened, archiveWritten, movedRemoved,
    // shifted (once per archive moved), placed. In place: archiveWritten, emptied, shifted,
    // placed. Away from a link: archiveWritten, reopened, shifted, placed. Apart from them,
    // `opened` comes when a writer being made has opened the file and is about to lock it.
    enum class RotationStep { movedAside, reopened, archiveWritten, movedRemoved, shifted, placed, opened, emptied };
    // Called after each step of every rotation of every writer (on the writer's thread;
    // `opened` on the thread that makes the writer), until set to null: lets a test stop a
    // rotation where a crash could, or start another writer there.
    using RotationStepObserver = void (*)(RotationStep);
    static void observeRotationSteps(RotationStepObserver observer);

    // The call that gives the file its second name at a rotation, ::link when null: lets a
    // test refuse hard links as a file system without them does.
    using HardLinkFunction = int (*)(const char* existing, const char* name);
    static void useHardLinkFunction(HardLinkFunction function);

private:
    FileOutputHandler(QUrl url, QString path, qint64 maximumFileSize, qint64 maximumArchiveCount,
                      Backlog backlog, int descriptor, qint64 position);

    void drain();
    bool needsRotation(qint64 position) const;
    qint64 hardLimit() const;
    void append(const char* bytes, qsizetype size);
    void rotate();

    const QUrl m_url;
    const QString m_path;
    const qint64 m_maximumFileSize;
    const qint64 m_maximumArchiveCount;

    // Lines written but not yet appended, in blocks of whole lines with the end offset of
    // each line. Callers append under the lock; the writer takes all blocks at once.
    struct PendingBlock {
        QByteArray bytes;
        std::vector<qsizetype> ends;
    };
    void appendBlock(const PendingBlock& block);
    bool writerMustHurry() const;

    const Backlog m_backlog;
    std::mutex m_pendingMutex;
    std::condition_variable m_writerWakes;
    std::condition_variable m_roomFreed;
    std::vector<PendingBlock> m_pending;
    std::vector<PendingBlock> m_freeBlocks;
    bool m_drainQueued = false;
    int m_waiters = 0;
    int m_roomWaiters = 0;
    BacklogStatistics m_statistics;

    // Only touched on the queue (after the constructor). A rotation may give the writer
    // a fresh file or empty the one it has.
    int m_descriptor;
    qint64 m_position;
    qint64 m_nextRotationAttempt = 0;
    const std::unique_ptr<LogRotation> m_rotation;

    // Last: its worker must be gone before the members above.
    Core::SerialQueue m_queue;
};

} // namespace Logging
