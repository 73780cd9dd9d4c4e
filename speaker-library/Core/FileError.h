#pragma once

#include "Core/Error.h"

#include <QString>

namespace Core {

// A file-system operation that failed: what was attempted, on which path, and the
// system's reason. Paths are ours (account folders and files), never secrets.
class FileError : public Error {
public:
    enum class Case { noSuchFile, readFailed, writeFailed, createDirectoryFailed, removeFailed, moveFailed };

    FileError(Case errorCase, QString path, QString reason = {})
        : m_case(errorCase), m_path(std::move(path)), m_reason(std::move(reason))
    {
    }

    Case errorCase() const { return m_case; }
    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }

    QString typeName() const override { return QStringLiteral("FileError"); }
    // "<what failed> \"<path>\"", then ": <reason>" when the system gave one.
    QString description() const override;

private:
    Case m_case;
    QString m_path;
    QString m_reason;
};

} // namespace Core
