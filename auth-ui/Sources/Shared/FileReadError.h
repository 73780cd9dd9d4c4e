#pragma once

#include "Core/Error.h"

namespace AuthUI {

// A file that exists but could not be read.
class FileReadError : public Core::Error {
public:
    FileReadError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}

    const QString& path() const { return m_path; }
    QString typeName() const override { return QStringLiteral("FileReadError"); }
    QString description() const override
    {
        return QStringLiteral("Could not read %1: %2").arg(m_path, m_reason);
    }

private:
    QString m_path;
    QString m_reason;
};

} // namespace AuthUI
