#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMainWindow;

// The application's menus as every account window shows them in its menu bar. The
// application menu holds the application-wide actions that are registered (check
// for updates, sign out of every account, the preferences), the window's own actions
// (a new window, closing it) and Quit; the Window menu lists the windows
// (WindowMenu). Menus are filled when they open, so actions registered later show up
// in windows made earlier. Process-wide, main thread only.
class MainMenu : public QObject {
    Q_OBJECT
public:
    static MainMenu& shared();

    // Listed in every application menu in registration order until removed or
    // destroyed; the registrant owns the action.
    void addApplicationAction(QAction* action);
    void removeApplicationAction(QAction* action);
    QList<QAction*> applicationActions() const;

    // Gives the window its menu bar; the window's own actions follow the
    // application's.
    void install(QMainWindow* window, const QList<QAction*>& windowActions);

private:
    QList<QPointer<QAction>> m_applicationActions;
};
