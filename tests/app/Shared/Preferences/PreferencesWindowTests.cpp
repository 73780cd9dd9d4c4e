// The preferences window: its pane buttons and pane switching, and the Logging pane
// over a level store of the test's own.

#include "Shared/Preferences/AccountPreferencesViewController.h"
#include "Shared/Preferences/LoggingPreferenceTableCellView.h"
#include "Shared/Preferences/LoggingPreferencesViewController.h"
#include "Shared/Preferences/PopUpButton.h"
#include "Shared/Preferences/PreferencesWindowController.h"
#include "Toolbar/Toolbar.h"
#include "Toolbar/ToolbarItem.h"
#include "logging/LogLevelManager.h"

#include "../../AccountTestHarness.h"
#include "LogCapture.h"
#include "ScopedUmask.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace AppTests;

namespace {

// Evaluated during static initialisation, before any test in this file runs, so whatever these
// calls set up exists for every fixture.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// These are the toolbar item identifiers, in the order the window lists its panes.
const QString accountsIdentifier = QStringLiteral("AccountPreferencesViewController");
const QString loggingIdentifier = QStringLiteral("LoggingPreferencesViewController");

// What a user's choice in a pop-up does: the item becomes current, then the action runs.
void choose(QComboBox* popUp, const QString& title)
{
    // findText gives -1 when no item has the title. The assertion then returns from the helper
    // before setCurrentIndex(-1) could clear the pop-up.
    const int index = popUp->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    popUp->setCurrentIndex(index);
    // Qt emits activated only for user interaction, not for setCurrentIndex. Emitting it by hand
    // reaches whatever the pane has connected to a user's choice.
    Q_EMIT popUp->activated(index);
}

QStringList itemTitles(const QComboBox* popUp)
{
    QStringList titles;
    // Every item's text is collected, including the empty text of a separator entry, as the
    // expected row lists show.
    for (int index = 0; index < popUp->count(); ++index)
        titles.append(popUp->itemText(index));
    return titles;
}

class PreferencesWindowTest : public testing::Test {
protected:
    void makeController()
    {
        // Each call builds a fresh controller over the test's own level store. The window is
        // settled before it is inspected.
        controller = std::make_unique<PreferencesWindowController>(&levels);
        controller->showWindow();
        settle();
    }
    QToolButton* paneButton(const QString& identifier) const
    {
        // An unknown identifier gives a null item from value(), and the function then returns null
        // instead of dereferencing it.
        const auto item = controller->toolbarItems().value(identifier);
        return item ? qobject_cast<QToolButton*>(item->view()) : nullptr;
    }
    LoggingPreferencesViewController* showLoggingPane()
    {
        // Clicking the toolbar button switches panes as a user would. The cast yields null if the
        // selected pane is not the logging pane.
        paneButton(loggingIdentifier)->click();
        settle();
        return qobject_cast<LoggingPreferencesViewController*>(controller->selectedPreferencePane());
    }
    // The row of a prefix, or null.
    LoggingPreferenceTableCellView* row(LoggingPreferencesViewController* pane, const QString& prefix) const
    {
        // A prefix's row index equals its position in the pane's prefix list. indexOf gives -1 for
        // a prefix that has no row.
        const int index = int(pane->prefixes().indexOf(prefix));
        return index < 0 ? nullptr
                         : qobject_cast<LoggingPreferenceTableCellView*>(pane->tableView()->cellWidget(index, 0));
    }
    // The level store's state as the settings hold it.
    nlohmann::json storedState() const
    {
        // These are the raw JSON bytes the level store wrote under its state key. An absent key
        // gives empty bytes and a null JSON value, so nothing is parsed.
        const QByteArray bytes = QSettings().value(LogLevelManager::stateKey()).toByteArray();
        return bytes.isEmpty() ? nlohmann::json() : nlohmann::json::parse(bytes.toStdString());
    }

    AccountHarness harness;
    // The store is owned by the test, and each controller gets its address. Being declared before
    // controller, it outlives every controller.
    LogLevelManager levels;
    std::unique_ptr<PreferencesWindowController> controller;
};

TEST_F(PreferencesWindowTest, OpensCentredOnTheAccountsPaneWithItsButtonSelected)
{
    makeController();
    QMainWindow* window = controller->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->toolbarItemIdentifiers(), (QStringList{accountsIdentifier, loggingIdentifier}));
    EXPECT_EQ(controller->toolbar()->itemIdentifiers(), controller->toolbarItemIdentifiers());
    Toolbar& toolbar = *controller->toolbar();
    EXPECT_EQ(controller->toolbarSelectableItemIdentifiers(toolbar), controller->toolbarItemIdentifiers());
    // Asking for an identifier the window does not know gives no item.
    EXPECT_EQ(controller->toolbarItem(toolbar, QStringLiteral("Unknown"), true), nullptr);

    EXPECT_TRUE(qobject_cast<AccountPreferencesViewController*>(controller->selectedPreferencePane()));
    EXPECT_EQ(window->centralWidget(), controller->selectedPreferencePane());
    EXPECT_EQ(toolbar.selectedItemIdentifier(), accountsIdentifier);
    EXPECT_TRUE(paneButton(accountsIdentifier)->isChecked());
    EXPECT_FALSE(paneButton(loggingIdentifier)->isChecked());
    EXPECT_EQ(paneButton(accountsIdentifier)->text(), QStringLiteral("Accounts"));
    EXPECT_EQ(paneButton(loggingIdentifier)->text(), QStringLiteral("Logging"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Accounts"));
    // The window must be centred on the primary screen's available area to within 10 pixels of
    // Manhattan distance.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 10);
}

TEST_F(PreferencesWindowTest, SwitchingPanesKeepsTheWidthAndTakesThePanesHeight)
{
    makeController();
    QMainWindow* window = controller->window();
    PreferencePaneViewController* accounts = controller->preferencePanes().at(0);
    PreferencePaneViewController* logging = controller->preferencePanes().at(1);
    const int width = window->width();
    const int accountsHeight = accounts->height();
    const int loggingHeight = logging->height();
    // The panes must differ in height, or the checks below could not tell whose height the window
    // took.
    ASSERT_NE(accountsHeight, loggingHeight);
    EXPECT_EQ(window->centralWidget()->height(), accountsHeight);

    EXPECT_EQ(showLoggingPane(), logging);
    EXPECT_EQ(window->centralWidget(), logging);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Logging"));
    EXPECT_EQ(window->width(), width);
    EXPECT_EQ(logging->height(), loggingHeight);
    EXPECT_TRUE(logging->isVisible());
    EXPECT_FALSE(accounts->isVisible());
    EXPECT_EQ(controller->toolbar()->selectedItemIdentifier(), loggingIdentifier);
    EXPECT_FALSE(paneButton(accountsIdentifier)->isChecked());
    EXPECT_TRUE(paneButton(loggingIdentifier)->isChecked());

    // Back again: the same pane, its view kept.
    QTableWidget* table = qobject_cast<AccountPreferencesViewController*>(accounts)->tableView();
    paneButton(accountsIdentifier)->click();
    settle();
    EXPECT_EQ(window->centralWidget(), accounts);
    EXPECT_EQ(qobject_cast<AccountPreferencesViewController*>(accounts)->tableView(), table);
    EXPECT_EQ(window->width(), width);
    EXPECT_EQ(accounts->height(), accountsHeight);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Accounts"));
}

TEST_F(PreferencesWindowTest, TheDefaultLevelIsStoredForTheNextLaunchAndShownOnReopening)
{
    // The fallback is set before the window opens, so the pop-up starts on Info and nothing is
    // stored under defaultLogLevel yet.
    levels.setFallbackLogLevel(Logging::Level::info);
    makeController();
    auto* pane = showLoggingPane();
    ASSERT_TRUE(pane);
    QComboBox* popUp = pane->loggingLevelPopUpButton();
    EXPECT_EQ(itemTitles(popUp), (QStringList{"Trace", "Debug", "Info", "Notice", "Warning", "Error", "Critical"}));
    EXPECT_EQ(popUp->currentText(), QStringLiteral("Info"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("defaultLogLevel")));

    {
        // The settings become the owner's alone, though an earlier run left them
        // readable by all, and stay so under a loose umask.
        QFile::setPermissions(QSettings().fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // Under umask 0, a newly written file would be open to all, and the file was made group-
        // and other-readable beforehand. The 0600 expected afterwards must therefore come from the
        // write itself.
        const TestSupport::ScopedUmask umask(0);
        choose(popUp, QStringLiteral("Warning"));
    }
    // The level is stored in lower case and the store's fallback follows it. A new controller then
    // reads it back into the pop-up.
    EXPECT_EQ(QSettings().value(QStringLiteral("defaultLogLevel")).toString(), QStringLiteral("warning"));
    EXPECT_EQ(TestSupport::ScopedUmask::modeOf(QSettings().fileName()), 0600);
    EXPECT_EQ(levels.fallbackLogLevel(), Logging::Level::warning);

    // Destroying the controller and building another checks that the choice survives a reopened
    // window.
    controller.reset();
    makeController();
    EXPECT_EQ(showLoggingPane()->loggingLevelPopUpButton()->currentText(), QStringLiteral("Warning"));
}

TEST_F(PreferencesWindowTest, PrefixLevelsAreWrittenToTheLevelStoreAndResetTogether)
{
    makeController();
    auto* pane = showLoggingPane();
    ASSERT_TRUE(pane);
    // No prefix has asked for a level yet, so the table starts empty.
    EXPECT_EQ(pane->tableView()->rowCount(), 0);

    // Asking for a level registers a prefix. app.net.http also brings in its parent app.net, so
    // three prefixes appear after the reload, in the order listed below.
    levels.logLevel(QStringLiteral("app.net.http"));
    levels.logLevel(QStringLiteral("app.ui"));
    pane->reloadLogLevels();
    const QStringList prefixes{"app.net", "app.net.http", "app.ui"};
    EXPECT_EQ(pane->prefixes(), prefixes);
    ASSERT_EQ(pane->tableView()->rowCount(), 3);
    for (const QString& prefix : prefixes) {
        auto* view = row(pane, prefix);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->textField()->text(), prefix);
        EXPECT_EQ(view->textField()->font().pointSizeF(), 13);
        // Each row's pop-up lists Default, an empty separator entry, then the seven levels.
        EXPECT_EQ(itemTitles(view->popUpButton()),
                  (QStringList{"Default", "", "Trace", "Debug", "Info", "Notice", "Warning", "Error", "Critical"}));
        EXPECT_EQ(view->popUpButton()->currentText(), QStringLiteral("Default"));
        EXPECT_TRUE(view->popUpButton()->showsBorderOnlyWhileMouseIsInside());
        EXPECT_FALSE(view->popUpButton()->hasFrame());
    }

    // "Default" shows its border only while the mouse is over it.
    PopUpButton* quiet = row(pane, "app.ui")->popUpButton();
    // Enter and Leave are sent straight to the button, so its frame toggles without moving the
    // real cursor.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(quiet, &enter);
    EXPECT_TRUE(quiet->hasFrame());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(quiet, &leave);
    EXPECT_FALSE(quiet->hasFrame());

    // Choosing Error stores app.net explicitly, both in the store and in its persisted JSON. Once
    // it has a level of its own, the row's pop-up keeps its frame at all times.
    choose(row(pane, "app.net")->popUpButton(), QStringLiteral("Error"));
    EXPECT_EQ(levels.specifiedPrefixes(), (QMap<QString, Logging::Level>{{"app.net", Logging::Level::error}}));
    EXPECT_EQ(storedState()["specifiedPrefixes"], (nlohmann::json{{"app.net", "error"}}));
    EXPECT_EQ(row(pane, "app.net")->popUpButton()->currentText(), QStringLiteral("Error"));
    EXPECT_FALSE(row(pane, "app.net")->popUpButton()->showsBorderOnlyWhileMouseIsInside());
    EXPECT_TRUE(row(pane, "app.net")->popUpButton()->hasFrame());
    EXPECT_EQ(row(pane, "app.ui")->popUpButton()->currentText(), QStringLiteral("Default"));

    // "Default" takes the explicit level away again.
    choose(row(pane, "app.net")->popUpButton(), QStringLiteral("Default"));
    EXPECT_TRUE(levels.specifiedPrefixes().isEmpty());
    EXPECT_EQ(storedState()["specifiedPrefixes"], nlohmann::json::object());
    EXPECT_TRUE(row(pane, "app.net")->popUpButton()->showsBorderOnlyWhileMouseIsInside());
    EXPECT_FALSE(row(pane, "app.net")->popUpButton()->hasFrame());

    // The fallback chosen here is not a prefix level, so only the two rows appear in
    // specifiedPrefixes.
    choose(row(pane, "app.net.http")->popUpButton(), QStringLiteral("Trace"));
    choose(row(pane, "app.ui")->popUpButton(), QStringLiteral("Critical"));
    choose(pane->loggingLevelPopUpButton(), QStringLiteral("Notice"));
    EXPECT_EQ(storedState()["specifiedPrefixes"], (nlohmann::json{{"app.net.http", "trace"}, {"app.ui", "critical"}}));

    // Reset clears every explicit level and returns all rows to Default. The three known prefixes
    // remain in the JSON, and the fallback stays Notice.
    pane->resetButton()->click();
    EXPECT_TRUE(levels.specifiedPrefixes().isEmpty());
    EXPECT_EQ(storedState()["specifiedPrefixes"], nlohmann::json::object());
    EXPECT_EQ(storedState()["knownPrefixes"].size(), 3u);
    EXPECT_EQ(pane->prefixes(), prefixes);
    EXPECT_EQ(pane->tableView()->rowCount(), 3);
    for (const QString& prefix : prefixes)
        EXPECT_EQ(row(pane, prefix)->popUpButton()->currentText(), QStringLiteral("Default"));
    EXPECT_EQ(levels.fallbackLogLevel(), Logging::Level::notice);
    EXPECT_EQ(pane->loggingLevelPopUpButton()->currentText(), QStringLiteral("Notice"));
}

TEST_F(PreferencesWindowTest, ChoicesWithoutALevelAreIgnored)
{
    makeController();
    auto* pane = showLoggingPane();
    ASSERT_TRUE(pane);
    levels.logLevel(QStringLiteral("app.ui"));
    pane->reloadLogLevels();

    // A pop-up whose item carries no level pair, and no pop-up at all.
    QComboBox stray;
    // The item's data is a bare prefix string, not a level pair, so updateLoggingLevel finds no
    // level to apply. A null pop-up is likewise ignored.
    stray.addItem(QStringLiteral("Error"), QStringLiteral("app.ui"));
    stray.setCurrentIndex(0);
    pane->updateLoggingLevel(&stray);
    pane->updateLoggingLevel(nullptr);
    EXPECT_TRUE(levels.specifiedPrefixes().isEmpty());

    // With no current item, the default pop-up carries no level, so nothing is written under
    // defaultLogLevel.
    pane->loggingLevelPopUpButton()->setCurrentIndex(-1);
    pane->updateDefaultLoggingLevel();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("defaultLogLevel")));
}

} // namespace
