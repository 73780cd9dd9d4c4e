#include "Resources/ResourceBundle.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <utility>

// Resources compiled into a static library are only linked in when something
// names them, so the bundle registers them itself. Q_INIT_RESOURCE must be used
// outside any namespace.
static void registerLibraryResources()
{
    Q_INIT_RESOURCE(NodraTower);
}

ResourceBundle::ResourceBundle(QString rootPath) : m_rootPath(std::move(rootPath)) {}

const ResourceBundle& ResourceBundle::module()
{
    static const ResourceBundle bundle = [] {
        registerLibraryResources();
        const QString root = QStringLiteral(":/NodraTower");
        if (!QFileInfo(root).isDir())
            qFatal("unable to find bundle named NodraTower_NodraTower");
        return ResourceBundle(root);
    }();
    return bundle;
}

std::optional<QString> ResourceBundle::path(const QString& name, const QString& extension,
                                            const QString& subdirectory) const
{
    QString relative = extension.isEmpty() ? name : name + u'.' + extension;
    if (!subdirectory.isEmpty())
        relative = subdirectory + u'/' + relative;
    const QString candidate = QDir(m_rootPath).filePath(relative);
    if (!QFileInfo(candidate).isFile())
        return std::nullopt;
    return candidate;
}
