#pragma once

#include <QByteArray>
#include <QString>

// Whole-file reads and atomic writes of the files we own. Failures throw
// Core::FileError.
namespace Core::Files {

// The file's whole content; noSuchFile when it is missing, readFailed otherwise.
QByteArray read(const QString& path);

// Writes the bytes to a temporary file beside the target and renames it over the
// target, so readers see the old content or the new, never a torn file.
void writeAtomically(const QString& path, const QByteArray& data);

} // namespace Core::Files
