#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

// The log writer's dealings with the file system beside its file: what stands at the
// names a rotation uses, the owner-only modes of the log's folders and files, and whole
// reads of an open file. Plain system calls on native paths, never following a link
// where that matters: a rotation cut short at any point depends on which calls it made.
namespace Logging::LogFiles {

// Something (anything, a dangling link too) stands at the path.
bool exists(const QByteArray& path);

bool sameFile(const struct stat& one, const struct stat& other);

QString systemError(int error);

// Something other than a plain file the writer can read, at a name only a rotation uses:
// it holds nothing of the log, and left there it would stop every later rotation.
// Removed (a link itself, a folder with all it holds) with a line on standard output.
bool removeForeign(const QByteArray& path);

// Frees a name of a rotation whose plain file holds nothing to keep.
bool clearName(const QByteArray& path);

// What a rotation cut short left at one of its names.
struct Leftover {
    enum class Kind { none, file, stuck };
    Kind kind = Kind::none;
    int descriptor = -1; // a file's, open for reading
};

// A plain file at the name, opened for reading; anything else there is removed.
Leftover takeLeftover(const QByteArray& path);

// Owner-only modes for what the name itself holds: a symbolic link there is followed to
// write the log, but what it points to is the user's and keeps its mode.
void restrictMode(const QByteArray& path, bool folder, mode_t mode);

// An existing folder of ours is made private too; a shared one (sticky, like /tmp) or
// the home folder is left as it is.
void makeFolderPrivate(const QString& folder);

// Reads up to `size` bytes at `offset`; -1 on failure.
qsizetype readAt(int descriptor, char* bytes, qsizetype size, qint64 offset);

// Reads the whole file into `content`, whose capacity is kept for the next time.
bool readAll(int descriptor, QByteArray& content);

// The names a chain of symbolic links starting at `path` leads through, in order: each
// link's target, a relative one taken from the link's own folder, and never cleaned up
// (".." after a link is that link's parent). At most `longest` of them; none where
// `path` is no link.
QStringList linkChain(const QString& path, int longest);

// How link() answers where the file system has no hard links (vfat, exFAT, some network
// and FUSE file systems), or the file can take no more names.
bool refusesHardLinks(int error);

} // namespace Logging::LogFiles
