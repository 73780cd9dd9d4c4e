/*
 * Keeps a process-wide list of application actions under guarded pointers and builds each window's
 * menu bar from it. install makes an application menu that is refilled on every opening from the
 * current list, the window's actions and a Quit action, plus a Window menu that WindowMenu fills
 * when it opens. Registration takes no ownership, and destroyed actions drop out through QPointer.
 */
#include "Shared/Windows/MainMenu.h"

#include "Shared/Windows/WindowMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

MainMenu& MainMenu::shared()
{
    // Allocated once and never deleted, so it outlives every menu that calls back into it.
    static auto* instance = new MainMenu;
    return *instance;
}

void MainMenu::addApplicationAction(QAction* action)
{
    Q_ASSERT(action);
    m_applicationActions.append(action);
}

void MainMenu::removeApplicationAction(QAction* action)
{
    // Also prunes entries whose action was already destroyed.
    m_applicationActions.removeIf([action](const QPointer<QAction>& held) { return !held || held == action; });
}

QList<QAction*> MainMenu::applicationActions() const
{
    QList<QAction*> actions;
    for (const auto& action : m_applicationActions) {
        if (action)
            actions.append(action);
    }
    return actions;
}

void MainMenu::install(QMainWindow* window, const QList<QAction*>& windowActions)
{
    auto* bar = new QMenuBar(window);
    auto* applicationMenu = bar->addMenu(QGuiApplication::applicationDisplayName());
    applicationMenu->setObjectName(QStringLiteral("applicationMenu"));
    auto* quit = new QAction(QStringLiteral("Quit %1").arg(QGuiApplication::applicationDisplayName()), applicationMenu);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    // Queued, so quitting starts only after the menu's trigger handling has returned to the event
    // loop.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // Shortcuts work while the menu is closed too.
    window->addActions(windowActions);
    window->addAction(quit);
    auto fillApplicationMenu = [this, applicationMenu, windowActions, quit] {
        // Cleared first so repeated openings do not duplicate entries; quit survives because
        // QMenu::clear deletes only menu-owned actions shown nowhere else, and the window also
        // holds quit.
        applicationMenu->clear();
        applicationMenu->addActions(applicationActions());
        applicationMenu->addSeparator();
        applicationMenu->addActions(windowActions);
        applicationMenu->addSeparator();
        applicationMenu->addAction(quit);
    };
    fillApplicationMenu();
    // The menu is the context object, so the connection ends with it.
    connect(applicationMenu, &QMenu::aboutToShow, applicationMenu, fillApplicationMenu);

    auto* windowMenu = bar->addMenu(QStringLiteral("Window"));
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    // Filled only when opened, so it lists the windows that exist at that moment.
    connect(windowMenu, &QMenu::aboutToShow, windowMenu, [windowMenu] { WindowMenu::shared().populate(windowMenu); });
    window->setMenuBar(bar);
}
