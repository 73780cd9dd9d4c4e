#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QWidget;

// The Window menu's list of windows: every visible main window of the application
// under its title, and the windows added by name, hidden ones included (an account's
// last window, taken off the screen, stays reachable here). Choosing one brings it
// back to the front. Process-wide, main thread only.
class WindowMenu : public QObject {
    Q_OBJECT
public:
    struct Item {
        QPointer<QWidget> window;
        QString title;
    };

    static WindowMenu& shared();

    // Lists the window under the title (replacing an earlier title) until it is
    // removed or destroyed.
    void addWindowsItem(QWidget* window, const QString& title);
    void removeWindowsItem(QWidget* window);

    // What the menu lists, in order: the added windows, then the other visible main
    // windows.
    QList<Item> items() const;
    // Refills the menu with one entry per item.
    void populate(QMenu* menu) const;

    // Shows the window, lifts it to the front and activates it.
    static void bringToFront(QWidget* window);

private:
    QList<Item> m_added;
};
