#include "Core/Files.h"

#include "Core/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Core::Files {

QByteArray read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const bool missing = !QFileInfo::exists(path);
        throw FileError(missing ? FileError::Case::noSuchFile : FileError::Case::readFailed, path,
                        missing ? QString() : file.errorString());
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(FileError::Case::readFailed, path, file.errorString());
    return data;
}

void writeAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(FileError::Case::writeFailed, path, file.errorString());
    // QSaveFile buffers: a write that fails while its buffer is flushed at commit()
    // goes unnoticed there, so flush and check first.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(FileError::Case::writeFailed, path, reason);
    }
    if (!file.commit())
        throw FileError(FileError::Case::writeFailed, path, file.errorString());
}

} // namespace Core::Files
