/*
 * Finds the resource folder lazily through a function-local static on the first call, searching
 * the Resources folder, the Qt resource root, then the executable's folder; later calls return
 * that same QDir.
 */
#include "SignInWindow/SignInWindowBundle.h"

#include "Shared/SharedBundle.h"

#include <QCoreApplication>

namespace AuthUI {

const QDir& signInWindowBundle()
{
    static const QDir bundle = [] {
        const QString applicationFolder = QCoreApplication::applicationDirPath();
        return requireBundle(QStringLiteral("AuthUI_macOS"),
                             {applicationFolder + QStringLiteral("/Resources"), QStringLiteral(":/"), applicationFolder});
    }();
    return bundle;
}

} // namespace AuthUI
