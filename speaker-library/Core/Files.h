#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whole-file reads and atomic writes of the files we own, which only their owner may
// read. Failures throw Core::FileError.
namespace Core::Files {

// Room that read() leaves allocated past the end of the content it returns, so a
// parser that reads a little ahead can take the content where it lies.
constexpr qsizetype readSlack = 64;

// The file's whole content; noSuchFile when it is missing, readFailed otherwise.
QByteArray read(const QString& path);

// Writes the bytes to a temporary file beside the target ("<name>.XXXXXX", mode 0600)
// and renames it over the target, so readers see the old content or the new, never a
// torn file. A symbolic link at the target is replaced by the file, what it points to
// is left untouched.
void writeAtomically(const QString& path, const QByteArray& data);

// Writes every byte to the descriptor, going on after partial and interrupted writes;
// false on an error, with errno telling which.
bool writeAll(int descriptor, const char* bytes, qsizetype size);

// Whether `name` is a temporary that writeAtomically makes for the file `fileName`.
bool isTemporaryOf(const QString& name, const QString& fileName);

// Where the symbolic link at `link` points: its target, a relative one taken from the
// link's own folder and not cleaned up (".." after a link is that link's parent). None
// when `link` is no link or cannot be read, with errno saying why.
std::optional<QByteArray> linkTarget(const QByteArray& link);

// Creates the folder and its missing parents, each with mode 0700 whatever the umask;
// an existing folder is left as it is. createDirectoryFailed when that fails, or when a
// symbolic link stands at the path: nothing is ever written through one.
void makeFolder(const QString& path);

} // namespace Core::Files
