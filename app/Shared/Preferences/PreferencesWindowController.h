#pragma once

#include "Toolbar/ToolbarDelegate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class LogLevelManager;
class PreferencePaneViewController;
class QMainWindow;
class Toolbar;
class ToolbarItem;

// The preferences window: one pane at a time, the Accounts pane and then the Logging
// pane, chosen with the toolbar's pane buttons. Switching keeps the window's width
// and takes the pane's height; the panes live as long as the controller. Owns its
// window. Main thread only.
class PreferencesWindowController : public QObject, public ToolbarDelegate {
    Q_OBJECT
public:
    // A new window unless one is given. The Logging pane uses the application's level
    // store unless a test gives its own.
    explicit PreferencesWindowController(LogLevelManager* logLevelManager = nullptr, QMainWindow* window = nullptr);
    ~PreferencesWindowController() override;

    QMainWindow* window() const { return m_window; }
    const QList<PreferencePaneViewController*>& preferencePanes() const { return m_preferencePanes; }
    PreferencePaneViewController* selectedPreferencePane() const { return m_selectedPreferencePane; }
    Toolbar* toolbar() const { return m_toolbar; }
    const QHash<QString, ToolbarItem*>& toolbarItems() const { return m_toolbarItems; }
    const QStringList& toolbarItemIdentifiers() const { return m_toolbarItemIdentifiers; }

    // A pane's toolbar item identifier: its class name.
    static QString identifier(const PreferencePaneViewController& pane);

    void showWindow();
    // The action of every pane button: shows the pane of the toolbar's selected item.
    void toolbarItemSelected();

    // ToolbarDelegate
    QStringList toolbarAllowedItemIdentifiers(Toolbar& toolbar) override;
    QStringList toolbarDefaultItemIdentifiers(Toolbar& toolbar) override;
    QStringList toolbarSelectableItemIdentifiers(Toolbar& toolbar) override;
    ToolbarItem* toolbarItem(Toolbar& toolbar, const QString& identifier, bool willBeInserted) override;

private:
    void windowDidLoad();
    void showSelectedPane();

    QList<PreferencePaneViewController*> m_preferencePanes;
    PreferencePaneViewController* m_selectedPreferencePane = nullptr;
    QMainWindow* m_window;
    Toolbar* m_toolbar;
    QHash<QString, ToolbarItem*> m_toolbarItems;
    QStringList m_toolbarItemIdentifiers;
};
