/*
 * Locates resource bundle folders. findBundle walks the candidate folders in order and returns the
 * first one that holds the named folder. requireBundle adds the ".bundle" suffix and stops the
 * process when nothing is found. sharedBundle registers the library's built-in resources before
 * its search, so ":/" can be a candidate, and keeps the result in a function-local static.
 */
#include "Shared/SharedBundle.h"

#include <QCoreApplication>
#include <QFileInfo>

// Resources built into a static library must be registered by hand, outside any
// namespace.
static void registerSharedResources()
{
    Q_INIT_RESOURCE(AuthUIShared);
}

namespace AuthUI {

std::optional<QDir> findBundle(const QString& bundleName, const QStringList& candidateFolders)
{
    for (const QString& folder : candidateFolders) {
        if (!QFileInfo(folder).isDir())
            continue;
        const QDir bundle(QDir(folder).filePath(bundleName));
        if (bundle.exists())
            return bundle;
    }
    return std::nullopt;
}

QDir requireBundle(const QString& moduleName, const QStringList& candidateFolders)
{
    const std::optional<QDir> found = findBundle(moduleName + QStringLiteral(".bundle"), candidateFolders);
    if (!found)
        qFatal("unable to find bundle named %s", qPrintable(moduleName));
    return *found;
}

const QDir& sharedBundle()
{
    static const QDir bundle = [] {
        // This must run before the search, or the ":/" candidate holds no bundle and the lookup
        // falls through to the executable's folder.
        registerSharedResources();
        const QString applicationFolder = QCoreApplication::applicationDirPath();
        return requireBundle(QStringLiteral("AuthUI_Shared"),
                             {applicationFolder + QStringLiteral("/Resources"), QStringLiteral(":/"), applicationFolder});
    }();
    return bundle;
}

} // namespace AuthUI
