/*
 * Lists windows for the Window menu: first the windows added explicitly, in add order and with
 * their given titles, then every other visible QMainWindow with its own title. Entries whose
 * window was destroyed are skipped and pruned on removal. populate rebuilds the menu on each call,
 * checks the active window's entry and gives each entry an action that brings its window to the
 * front.
 */
#include "Shared/Windows/WindowMenu.h"

#include "ui-helpers/PlainMenuText.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>

WindowMenu& WindowMenu::shared()
{
    static auto* instance = new WindowMenu;
    return *instance;
}

void WindowMenu::addWindowsItem(QWidget* window, const QString& title)
{
    Q_ASSERT(window);
    // Adding a window again only updates its title and keeps its place.
    for (Item& item : m_added) {
        if (item.window == window) {
            item.title = title;
            return;
        }
    }
    m_added.append({window, title});
}

void WindowMenu::removeWindowsItem(QWidget* window)
{
    // Also drops entries whose window was destroyed.
    m_added.removeIf([window](const Item& item) { return !item.window || item.window == window; });
}

QList<WindowMenu::Item> WindowMenu::items() const
{
    QList<Item> list;
    for (const Item& item : m_added) {
        // Added windows are listed even while hidden; others are listed only while visible.
        if (item.window)
            list.append(item);
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QMainWindow*>(widget) || !widget->isVisible())
            continue;
        // Skips windows already added so that each window appears once.
        const bool listed = std::any_of(list.cbegin(), list.cend(), [widget](const Item& item) { return item.window == widget; });
        if (!listed)
            list.append({widget, widget->windowTitle()});
    }
    return list;
}

void WindowMenu::populate(QMenu* menu) const
{
    menu->clear();
    QWidget* active = QApplication::activeWindow();
    for (const Item& item : items()) {
        // Titles come from the accounts: a phone number or a name.
        QAction* action = menu->addAction(OlvaneUI::plainMenuText(item.title));
        action->setCheckable(true);
        action->setChecked(item.window == active);
        // The window is the context object, so the action stops reacting once the window is
        // destroyed.
        QObject::connect(action, &QAction::triggered, item.window, [window = item.window] { bringToFront(window); });
    }
}

void WindowMenu::bringToFront(QWidget* window)
{
    if (!window)
        return;
    // A minimized window is restored first, because show alone would leave it minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}
