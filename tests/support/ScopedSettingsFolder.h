#pragma once

// Puts the user's settings files (QSettings' IniFormat, the tests' format) in the
// given folder for the life of the object; the folder need not exist yet.

#include <QFileInfo>
#include <QSettings>
#include <QString>

namespace TestSupport {

class ScopedSettingsFolder {
public:
    explicit ScopedSettingsFolder(const QString& folder) : m_previous(currentFolder())
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    }
    ~ScopedSettingsFolder() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_previous); }
    ScopedSettingsFolder(const ScopedSettingsFolder&) = delete;
    ScopedSettingsFolder& operator=(const ScopedSettingsFolder&) = delete;

    // QSettings tells no folder, only files: "<folder>/<organization>/<application>.ini".
    static QString currentFolder()
    {
        return QFileInfo(QFileInfo(QSettings().fileName()).absolutePath()).absolutePath();
    }

private:
    QString m_previous;
};

} // namespace TestSupport
