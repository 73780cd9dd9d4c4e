#pragma once

#include "logging/FileOutputHandler.h"
#include "logging/GzipCompressor.h"

#include <QByteArray>
#include <QString>

namespace Logging {

// The log file's rotation into the newest of its archives, in the three ways
// FileOutputHandler.h describes: by a second name, in place, and away from a link at the
// file's name; and the finishing of one cut short. It works on the writer's open file,
// which a rotation may hand over to a fresh file (another descriptor) or empty (position
// 0). Apart from finish() while the writer is being made, it runs on the writer's queue.
class LogRotation {
public:
    using Step = FileOutputHandler::RotationStep;

    // `descriptor` and `position` are the writer's, and outlive the rotation.
    LogRotation(const QString& path, qint64 maximumArchiveCount, int& descriptor, qint64& position);

    // Moves the file's lines into archive 1, the file going on empty. False when the
    // lines are still in the (unchanged) file: nothing was archived.
    bool archive();

    // Completes a rotation that was cut short: a moved file is compressed into the
    // pending archive and removed, then the archives shift up and the pending archive
    // becomes archive 1. True when nothing of a rotation is left.
    bool finish();

    // Empties the file without an archive. What a link at the name points to is never
    // emptied: a fresh file takes the name instead, and the linked file keeps its lines.
    void cut();

    // The names beside the log at `path` that a rotation uses.
    static QString movedPath(const QString& path);
    static QString freshPath(const QString& path);
    static QString pendingArchivePath(const QString& path);
    // Whether `name`, a file name in the log's folder, is one of the writer's own: a name
    // a rotation uses, or an archive's.
    static bool isOwnName(const QString& path, const QString& name);

    // A fresh file, made and locked beside the log at `path`, takes its name (from the
    // file or from a link): the name never stands free or unlocked. The fresh file's
    // descriptor, or -1 with `failure` saying why and nothing left behind.
    static int takeName(const QString& path, QString& failure);

    // The seams FileOutputHandler offers tests (see there), shared by every writer.
    static void observeSteps(FileOutputHandler::RotationStepObserver observer);
    static void useHardLinkFunction(FileOutputHandler::HardLinkFunction function);
    static void reached(Step step);

private:
    bool archiveBySecondName();
    bool archiveInPlace();
    bool archiveAwayFromLink();
    bool writePendingFromLog();
    bool replaceLink();
    bool placePending();
    bool compressInto(int source, const QByteArray& target);
    void shiftArchives();
    void noteFailure(const QString& what, int error);

    const QString m_path;
    const qint64 m_maximumArchiveCount;
    int& m_descriptor;
    qint64& m_position;
    QString m_failure; // why the last rotation failed
    bool m_toldInPlace = false;
    // Kept from one rotation to the next: fresh buffers would fault in every page each time.
    GzipCompressor m_compressor;
    QByteArray m_fileContent;
    QByteArray m_archiveBytes;
};

} // namespace Logging
