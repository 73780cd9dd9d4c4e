#pragma once

#include <QString>

#include <optional>

// The speaker library's own resource files (the anchor certificates of speaker
// connections), looked up by name, extension and subfolder. module() is the
// bundle compiled into the library; tests make one over a folder of their own.
class ResourceBundle {
public:
    explicit ResourceBundle(QString rootPath);

    // The library's bundle, set up once on first use, also under concurrent first use.
    static const ResourceBundle& module();

    const QString& rootPath() const { return m_rootPath; }

    // Path of "<subdirectory>/<name>.<extension>" in the bundle, or nothing when
    // there is no such file.
    std::optional<QString> path(const QString& name, const QString& extension,
                                const QString& subdirectory = QString()) const;

private:
    QString m_rootPath;
};
