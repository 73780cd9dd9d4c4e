#include "AppDelegate.h"

#include "Core/Constants.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(Constants::applicationPrefix));
    QCoreApplication::setApplicationName(QStringLiteral("OlvaneStudio"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Olvane Studio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NODRA_APPLICATION_VERSION));
    // The account's last window is hidden, not closed, and signing every account out
    // leaves none: the application keeps running either way.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    QTimer::singleShot(0, &delegate, &AppDelegate::launch);
    return QApplication::exec();
}
