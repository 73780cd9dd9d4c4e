#pragma once

#include <QByteArray>

// The judgement of a pending archive found on its own beside the log file. A rotation
// writes it whole before the step that makes it the only copy of its lines (the file
// emptied, or a fresh file in place of a link); cut short between the two, the file
// still begins with those lines, followed by the launch marker of the start that came
// since. Dropping the archive then repeats no line, and placing it otherwise loses none.
namespace Logging::PendingArchive {

enum class Verdict {
    onlyCopy,    // its lines are nowhere else: it is placed
    stillInFile, // written, but the file was not yet emptied or replaced: the file keeps them
    torn,        // cut short while being written: the file still holds its lines
    unknown,     // it could not be read
};

// Inflates the pending archive open at `pending` (checking its CRC and length) and
// compares it with the start of the log file open at `file`. `member` is a buffer whose
// capacity is kept for the next time.
Verdict judge(int pending, int file, QByteArray& member);

} // namespace Logging::PendingArchive
