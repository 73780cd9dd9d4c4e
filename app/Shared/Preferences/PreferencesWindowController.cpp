/*
 * Builds the preferences window from its panes. Each pane gets a checkable tool button wrapped in
 * a ToolbarItem keyed by the pane's class name, and the first pane is shown. Pressing a button
 * selects its identifier on the toolbar; toolbarItemSelected maps that identifier back to a pane,
 * and showSelectedPane swaps the central widget and resizes the window. windowDidLoad fills the
 * pane list, item hash and identifier list once, and the delegate methods answer from them. Panes
 * are always taken back out of the window so that switching or closing never deletes them.
 */
#include "Shared/Preferences/PreferencesWindowController.h"

#include "Shared/Preferences/AccountPreferencesViewController.h"
#include "Shared/Preferences/LoggingPreferencesViewController.h"
#include "Shared/Windows/WindowPlacement.h"
#include "Toolbar/Toolbar.h"
#include "Toolbar/ToolbarItem.h"

#include <QLayout>
#include <QMainWindow>
#include <QToolButton>

// m_toolbar gets m_window as its parent, which works because m_window is declared, and so
// initialized, before m_toolbar.
PreferencesWindowController::PreferencesWindowController(LogLevelManager* logLevelManager, QMainWindow* window)
    : m_preferencePanes{new AccountPreferencesViewController, new LoggingPreferencesViewController(logLevelManager)},
      m_window(window ? window : new QMainWindow), m_toolbar(new Toolbar(QStringLiteral("PreferencesToolbar"), m_window))
{
    m_window->setObjectName(QStringLiteral("preferencesWindow"));
    // Only a window made here is sized; a given window keeps its own size.
    if (!window)
        m_window->resize(520, 400);
    windowDidLoad();
}

PreferencesWindowController::~PreferencesWindowController()
{
    // The panes are the controller's, not the window's.
    m_window->takeCentralWidget();
    // Safe only after takeCentralWidget above, so the window's deletion cannot delete the shown
    // pane a second time.
    qDeleteAll(m_preferencePanes);
    // Cleared before the window, the toolbar's parent, deletes the toolbar.
    m_toolbar->setDelegate(nullptr);
    delete m_window;
}

QString PreferencesWindowController::identifier(const PreferencePaneViewController& pane)
{
    // The meta-object's class name, so each pane class must appear once for an identifier to name
    // one pane; the hash keeps only the last item for a repeated key.
    return QString::fromLatin1(pane.metaObject()->className());
}

void PreferencesWindowController::windowDidLoad()
{
    for (PreferencePaneViewController* pane : std::as_const(m_preferencePanes)) {
        const QString itemIdentifier = identifier(*pane);
        auto* button = new QToolButton;
        button->setObjectName(itemIdentifier);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(24, 24));
        button->setText(pane->windowTitle());
        button->setIcon(pane->toolbarImage());
        // A pane button becomes the toolbar's selected item when pressed, then acts.
        connect(button, &QToolButton::clicked, this, [this, itemIdentifier] {
            m_toolbar->setSelectedItemIdentifier(itemIdentifier);
            toolbarItemSelected();
        });
        m_toolbarItems.insert(itemIdentifier, new ToolbarItem(itemIdentifier, button, this));
        // The list keeps pane order, which the hash does not, so the toolbar shows the buttons in
        // pane order.
        m_toolbarItemIdentifiers.append(itemIdentifier);
    }

    m_toolbar->setDelegate(this);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(24, 24));
    // Each identifier is inserted at the current end, so the toolbar keeps the default order.
    for (const QString& itemIdentifier : toolbarDefaultItemIdentifiers(*m_toolbar))
        m_toolbar->insertItem(itemIdentifier, int(m_toolbar->items().size()));
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);

    // value(0) is null when there are no panes; showSelectedPane then shows nothing and clears the
    // title.
    m_selectedPreferencePane = m_preferencePanes.value(0);
    showSelectedPane();
    WindowPlacement::centerOnScreen(m_window);
}

void PreferencesWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void PreferencesWindowController::toolbarItemSelected()
{
    // Empty means nothing is selected, and the shown pane stays.
    const QString selected = m_toolbar->selectedItemIdentifier();
    if (selected.isEmpty())
        return;
    // Reset first so that an identifier matching no pane empties the window instead of leaving a
    // stale pane.
    m_selectedPreferencePane = nullptr;
    for (PreferencePaneViewController* pane : std::as_const(m_preferencePanes)) {
        if (identifier(*pane) == selected) {
            m_selectedPreferencePane = pane;
            break;
        }
    }
    showSelectedPane();
}

void PreferencesWindowController::showSelectedPane()
{
    PreferencePaneViewController* pane = m_selectedPreferencePane;
    // Keeps the toolbar in step, which matters for the first pane shown from windowDidLoad.
    m_toolbar->setSelectedItemIdentifier(pane ? identifier(*pane) : QString());
    const int width = m_window->width();
    // Read before the pane goes into the window, whose layout would stretch it to the window's
    // size.
    const int height = pane ? pane->height() : 0;

    // Taken out, not replaced: a replaced central widget would be deleted.
    if (QWidget* previous = m_window->takeCentralWidget())
        previous->setParent(nullptr);
    if (pane) {
        m_window->setCentralWidget(pane);
        pane->show();
    }
    m_window->setWindowTitle(pane ? pane->windowTitle() : QString());

    if (!pane)
        return;
    // What the toolbar takes above the content, as the window lays it out now.
    m_window->layout()->activate();
    // For example, a window 400 tall holding the pane at 360 leaves 40 of chrome; a pane that was
    // 300 tall then makes the window width by 340.
    const int chrome = m_window->height() - pane->height();
    m_window->resize(width, height + chrome);
}

// All three lists are the same: every pane button is allowed, shown by default and selectable.
QStringList PreferencesWindowController::toolbarAllowedItemIdentifiers(Toolbar&)
{
    return m_toolbarItemIdentifiers;
}

QStringList PreferencesWindowController::toolbarDefaultItemIdentifiers(Toolbar&)
{
    return m_toolbarItemIdentifiers;
}

QStringList PreferencesWindowController::toolbarSelectableItemIdentifiers(Toolbar&)
{
    return m_toolbarItemIdentifiers;
}

ToolbarItem* PreferencesWindowController::toolbarItem(Toolbar&, const QString& identifier, bool)
{
    // Null for an identifier that names no pane; willBeInserted is not used.
    return m_toolbarItems.value(identifier, nullptr);
}
