// Window restoration over the settings, and the Window menu's list.

#include "Shared/Windows/MainMenu.h"
#include "Shared/Windows/WindowMenu.h"
#include "Shared/Windows/WindowRestoration.h"

#include "PrivateSettingsCheck.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

const bool widgetApplication = TestSupport::useWidgetApplication();

using Entry = WindowRestoration::Entry;

QStringList savedIdentifiers()
{
    QStringList identifiers;
    for (const Entry& entry : WindowRestoration::savedEntries())
        identifiers.append(entry.identifier);
    return identifiers;
}

std::optional<Entry> saved(const QString& identifier)
{
    for (const Entry& entry : WindowRestoration::savedEntries()) {
        if (entry.identifier == identifier)
            return entry;
    }
    return std::nullopt;
}

TEST(WindowRestorationTest, SavesEagerlyAndForgetsClosedWindows)
{
    auto& restoration = WindowRestoration::shared();
    QMainWindow first;
    QMainWindow second;
    restoration.track(&first, QStringLiteral("a/1"), QStringLiteral("Test"));
    restoration.track(&second, QStringLiteral("a/2"), QStringLiteral("Test"));
    EXPECT_EQ(savedIdentifiers(), (QStringList{QStringLiteral("a/1"), QStringLiteral("a/2")}));
    EXPECT_FALSE(saved(QStringLiteral("a/1"))->visible);

    first.setGeometry(40, 50, 300, 200);
    first.show();
    TestSupport::processEvents();
    EXPECT_TRUE(saved(QStringLiteral("a/1"))->visible);
    EXPECT_EQ(saved(QStringLiteral("a/1"))->geometry, first.saveGeometry());

    first.hide();
    restoration.windowOrderedOut(&first);
    EXPECT_FALSE(saved(QStringLiteral("a/1"))->visible);

    restoration.windowClosed(&second);
    EXPECT_EQ(savedIdentifiers(), QStringList{QStringLiteral("a/1")});
    restoration.windowClosed(&first);
    EXPECT_TRUE(savedIdentifiers().isEmpty());
}

TEST(WindowRestorationTest, AWindowThatGoesAwayWithoutClosingStaysSaved)
{
    {
        QMainWindow window;
        WindowRestoration::shared().track(&window, QStringLiteral("a/1"), QStringLiteral("Test"));
    }
    EXPECT_EQ(savedIdentifiers(), QStringList{QStringLiteral("a/1")});
}

TEST(WindowRestorationTest, RestoresThroughTheClassesInSavedOrder)
{
    auto& restoration = WindowRestoration::shared();
    QRect shownGeometry;
    {
        QMainWindow shown;
        QMainWindow hidden;
        restoration.track(&shown, QStringLiteral("a/1"), QStringLiteral("Restorable"));
        restoration.track(&hidden, QStringLiteral("b/1"), QStringLiteral("Restorable"));
        QMainWindow failing;
        restoration.track(&failing, QStringLiteral("c/1"), QStringLiteral("Failing"));
        QMainWindow unknown;
        restoration.track(&unknown, QStringLiteral("d/1"), QStringLiteral("Unregistered"));
        shown.setGeometry(60, 70, 320, 240);
        shown.show();
        TestSupport::processEvents();
        shownGeometry = shown.geometry();
    }

    // Each window made anew comes with a fresh identifier, as a window controller gives
    // it, and takes back the stored one.
    QList<QString> asked;
    std::vector<std::unique_ptr<QMainWindow>> made;
    restoration.registerRestorationClass(QStringLiteral("Restorable"),
                                         [&](const QString& identifier, const WindowRestoration::Completion& completion) {
                                             asked.append(identifier);
                                             made.push_back(std::make_unique<QMainWindow>());
                                             restoration.track(made.back().get(), QStringLiteral("fresh/%1").arg(made.size()),
                                                               QStringLiteral("Restorable"));
                                             restoration.setIdentifier(made.back().get(), identifier);
                                             completion(made.back().get(), nullptr);
                                         });
    restoration.registerRestorationClass(QStringLiteral("Failing"),
                                         [&](const QString& identifier, const WindowRestoration::Completion& completion) {
                                             asked.append(identifier);
                                             completion(nullptr, std::make_exception_ptr(std::runtime_error("gone")));
                                         });
    restoration.restoreWindows();

    EXPECT_EQ(asked, (QList<QString>{QStringLiteral("a/1"), QStringLiteral("b/1"), QStringLiteral("c/1")}));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0]->isVisible());
    EXPECT_EQ(made[0]->geometry(), shownGeometry);
    EXPECT_FALSE(made[1]->isVisible());
    EXPECT_EQ(restoration.identifier(made[0].get()), QStringLiteral("a/1"));
    // The failed and the unknown entries are gone; no fresh identifier was left behind.
    EXPECT_EQ(savedIdentifiers(), (QStringList{QStringLiteral("a/1"), QStringLiteral("b/1")}));
}

// The saved windows share the settings file with the stored account list and the
// update feed's address: whatever the umask, only the owner may read or change it.
TEST(WindowRestorationTest, TheSavedWindowsAreTheOwnersAloneUnderAnyUmask)
{
    TestSupport::expectSettingsPrivateUnderAnyUmask([] {
        QMainWindow window;
        WindowRestoration::shared().track(&window, QStringLiteral("a/1"), QStringLiteral("Test"));
        window.setGeometry(40, 50, 300, 200);
        window.show();
        TestSupport::processEvents();
        EXPECT_TRUE(saved(QStringLiteral("a/1")));
        WindowRestoration::shared().windowClosed(&window);
    });
}

TEST(WindowMenuTest, ListsAddedWindowsThenVisibleMainWindows)
{
    QMainWindow hidden;
    hidden.setWindowTitle(QStringLiteral("Hidden"));
    QMainWindow visible;
    visible.setWindowTitle(QStringLiteral("Visible"));
    visible.show();
    auto& menu = WindowMenu::shared();
    menu.addWindowsItem(&hidden, QStringLiteral("Hidden as added"));

    QStringList titles;
    for (const auto& item : menu.items())
        titles.append(item.title);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Hidden as added"), QStringLiteral("Visible")}));

    // Choosing the hidden one brings it back.
    QMenu list;
    menu.populate(&list);
    ASSERT_EQ(list.actions().size(), 2);
    list.actions().first()->trigger();
    EXPECT_TRUE(hidden.isVisible());

    menu.removeWindowsItem(&hidden);
    hidden.hide();
    titles.clear();
    for (const auto& item : menu.items())
        titles.append(item.title);
    EXPECT_EQ(titles, QStringList{QStringLiteral("Visible")});
}

TEST(MainMenuTest, ApplicationActionsRegisteredLaterShowUpInEarlierWindows)
{
    QMainWindow window;
    QAction newWindow(QStringLiteral("New Window"));
    MainMenu::shared().install(&window, {&newWindow});
    QAction late(QStringLiteral("Check for Updates…"));
    MainMenu::shared().addApplicationAction(&late);

    QMenu* applicationMenu = window.menuBar()->findChild<QMenu*>(QStringLiteral("applicationMenu"));
    ASSERT_TRUE(applicationMenu);
    Q_EMIT applicationMenu->aboutToShow();
    QStringList titles;
    for (QAction* action : applicationMenu->actions()) {
        if (!action->isSeparator())
            titles.append(action->text());
    }
    EXPECT_EQ(titles.mid(0, 2), (QStringList{QStringLiteral("Check for Updates…"), QStringLiteral("New Window")}));
    EXPECT_TRUE(titles.last().startsWith(QStringLiteral("Quit")));
    MainMenu::shared().removeApplicationAction(&late);
}

} // namespace
