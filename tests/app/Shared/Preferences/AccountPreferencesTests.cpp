// The Accounts pane: its rows, adding an account through the sign-in sheet against
// the fake cloud, and removing one after the confirmation.

#include "AccountWindowController.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "Shared/Preferences/AccountPreferencesViewController.h"
#include "Shared/Preferences/AccountTableCellView.h"
#include "Shared/Preferences/PreferencesWindowController.h"
#include "SignInWindow/CodeEntryViewController.h"
#include "SignInWindow/PhoneEntryViewController.h"
#include "SignInWindow/SignInViewController.h"
#include "SignInWindow/TransitioningViewController.h"
#include "logging/LogLevelManager.h"

#include "../../AccountTestHarness.h"
#include "FakeCloud.h"
#include "LogCapture.h"
#include "SecretsGuard.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace AppTests;
using namespace std::chrono_literals;
using TestSupport::FakeCloud;

namespace {

// Evaluated during static initialisation, before any test in this file runs, so whatever these two
// calls set up is already in place when each fixture is built.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

class AccountPreferencesTest : public testing::Test {
protected:
    AccountPreferencesTest()
    {
        // The harness sends its accounts' requests to this fixture's fake cloud. The default
        // locale is pinned to English (US) so the locale-dependent texts compared below, such as
        // the formatted phone number, come out the same on every machine.
        harness.useCloud(cloud);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~AccountPreferencesTest() override
    {
        // The preferences window is torn down first. The default locale then goes back to C, so
        // the next test does not inherit English (US).
        controller.reset();
        QLocale::setDefault(QLocale::c());
    }

    // A listed account with one open window.
    std::shared_ptr<Account> listedAccountWithWindow(const QString& sessionID)
    {
        auto account = harness.signInListed(sessionID);
        // The removal test takes value(0) of this account's windows as the window to watch, so
        // exactly one window is opened here.
        account->openWindow();
        return account;
    }
    void openPreferences()
    {
        // Each call builds a fresh controller over the fixture's level store. Settling after
        // showWindow lets the window and its first pane lay out before tests read its rows.
        controller = std::make_unique<PreferencesWindowController>(&levels);
        controller->showWindow();
        settle();
    }
    AccountPreferencesViewController* pane() const
    {
        // Index 0 holds the accounts pane. If it held another pane type, qobject_cast would return
        // null.
        return qobject_cast<AccountPreferencesViewController*>(controller->preferencePanes().at(0));
    }
    AccountTableCellView* row(int index) const
    {
        // Each account's view sits in column 0 of its row. cellWidget gives null for an index with
        // no widget, and the cast gives null for a widget of another type.
        return qobject_cast<AccountTableCellView*>(pane()->tableView()->cellWidget(index, 0));
    }
    QList<Account*> rowAccounts() const
    {
        QList<Account*> accounts;
        // The row order is built as raw Account pointers so it compares directly with the
        // harness's accounts. A row without a cell view contributes null, which shows up as a
        // mismatch instead of crashing the test.
        for (int index = 0; index < pane()->tableView()->rowCount(); ++index)
            accounts.append(row(index) ? row(index)->account().get() : nullptr);
        return accounts;
    }
    AuthUI::SignInViewController* runningSheet() const
    {
        // Sheets that are not running are skipped. That way the `EXPECT_FALSE(runningSheet())`
        // checks hold once the sheet ends, even if its object is still among the window's
        // children. The function returns null when no sheet is running.
        for (auto* sheet : controller->window()->findChildren<AuthUI::SignInViewController*>()) {
            if (sheet->isRunning())
                return sheet;
        }
        return nullptr;
    }
    QMessageBox* alert() const
    {
        // The confirmation is found by its object name under the preferences window. Null means no
        // alert is open, which is what the removal helper expects after answering.
        return controller->window()->findChild<QMessageBox*>(QStringLiteral("removeAccountAlert"));
    }
    // Asks to remove the row's account and answers the alert with the button.
    void answerRemoval(int index, const QString& answer)
    {
        ASSERT_TRUE(row(index));
        // The alert must be findable right after the click, because the helper looks for it
        // without waiting.
        row(index)->removeButton()->click();
        QMessageBox* box = alert();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Are you sure you want to remove this account?"));
        QStringList titles;
        QAbstractButton* chosen = nullptr;
        // Every button title is collected so the check below can see that both choices are
        // offered. The button whose text equals the answer is the one clicked. An answer that
        // matches no button fails the assertion instead of silently clicking nothing.
        for (QAbstractButton* button : box->buttons()) {
            titles.append(button->text());
            if (button->text() == answer)
                chosen = button;
        }
        EXPECT_TRUE(titles.contains(QStringLiteral("Remove")) && titles.contains(QStringLiteral("Cancel")));
        ASSERT_TRUE(chosen);
        chosen->click();
        // Settling lets the cancel or removal finish before the alert is expected to be gone.
        settle();
        EXPECT_FALSE(alert());
    }
    // The sheet's sign-in as a user does it: a number, then the code from the text.
    void signInThroughSheet(AuthUI::SignInViewController& sheet)
    {
        // With a zero animation duration, each step replaces the last at once, so currentStep
        // reports the new step without waiting for a transition.
        sheet.transitionViewController()->setAnimationDuration(0ms);
        const auto phoneStep = std::dynamic_pointer_cast<AuthUI::PhoneEntryViewController>(sheet.currentStep());
        ASSERT_TRUE(phoneStep);
        // The number is typed, then Return submits it as a user would. The code step arrives
        // asynchronously, hence the wait that follows.
        QTest::keyClicks(phoneStep->phoneNumberField(), "2015550123");
        QTest::keyClick(phoneStep->phoneNumberField(), Qt::Key_Return);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return std::dynamic_pointer_cast<AuthUI::CodeEntryViewController>(sheet.currentStep()) != nullptr; }));
        const auto codeStep = std::dynamic_pointer_cast<AuthUI::CodeEntryViewController>(sheet.currentStep());
        // No wait follows the code's submission; callers poll AccountManager for the new account
        // instead.
        QTest::keyClicks(codeStep->codeField(), "918273");
        QTest::keyClick(codeStep->codeField(), Qt::Key_Return);
    }
    QList<QWidget*> accountWindows(const Account& account) const
    {
        QList<QWidget*> windows;
        // There is one entry per window controller the account holds, so an empty list means the
        // account has no window open.
        for (const auto& windowController : account.windowControllers())
            windows.append(windowController->window());
        return windows;
    }

    // Before the harness: it outlives the accounts' requests.
    FakeCloud cloud;
    AccountHarness harness;
    // The controller is handed this store's address. Because the store is declared before
    // controller, it is destroyed after it.
    LogLevelManager levels;
    // Only messages of this category are captured. The sign-in test reads them for the logged
    // result and for redaction.
    TestSupport::LogCapture logs{QStringLiteral("com.olvane.AccountPreferencesViewController")};
    std::unique_ptr<PreferencesWindowController> controller;
};

TEST_F(AccountPreferencesTest, RowsShowTheEnvironmentAndThePhoneNumberOnceKnown)
{
    const auto first = harness.signInListed(QStringLiteral("session-a"));
    const auto second = harness.signInListed(QStringLiteral("session-b"));
    openPreferences();
    EXPECT_EQ(pane()->windowTitle(), QStringLiteral("Accounts"));
    EXPECT_EQ(rowAccounts(), (QList<Account*>{first.get(), second.get()}));
    EXPECT_EQ(row(0)->environmentLabel()->text(), QStringLiteral("Production"));
    // Until user info arrives, the phone field is empty.
    EXPECT_EQ(row(0)->textField()->text(), QString());

    // Only the first account gets user info. Its row updates asynchronously, hence the poll. The
    // number +12015550123 is then expected as +1 (201) 555-0123, while the second row stays empty.
    setUserInfo(*first, userInfo(QStringLiteral("Ada"), std::nullopt, QStringLiteral("+12015550123")));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !row(0)->textField()->text().isEmpty(); }));
    EXPECT_EQ(row(0)->textField()->text(), QStringLiteral("+1 (201) 555-0123"));
    EXPECT_EQ(row(1)->textField()->text(), QString());

    // A row keeps its view while its account stays listed.
    AccountTableCellView* secondRow = row(1);
    // Signing in a third account while the pane is open appends a row at the end.
    const auto third = harness.signInListed(QStringLiteral("session-c"));
    EXPECT_EQ(rowAccounts(), (QList<Account*>{first.get(), second.get(), third.get()}));
    EXPECT_EQ(row(1), secondRow);
}

TEST_F(AccountPreferencesTest, ASignInThroughTheSheetAddsTheAccountLastWithItsOwnWindow)
{
    const auto existing = harness.signInListed(QStringLiteral("session-0"));
    openPreferences();
    // Add opens a sign-in sheet, window-modal over the preferences window, for the production
    // environment.
    pane()->addButton()->click();
    AuthUI::SignInViewController* sheet = runningSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->environment(), UserSessionEnvironment::production);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    signInThroughSheet(*sheet);

    // The sign-in completes asynchronously, so the test waits for a second account. The new
    // account must come last, carry the fake cloud's session ID, and have its identifier persisted
    // after the existing one.
    ASSERT_TRUE(TestSupport::waitUntil([] { return AccountManager::shared().accounts().size() == 2; }));
    const auto added = AccountManager::shared().accounts().last();
    EXPECT_EQ(added->identifier().rawValue(), QString::fromLatin1(FakeCloud::sessionID));
    EXPECT_EQ(added->userSession()->environment(), UserSessionEnvironment::production);
    EXPECT_EQ(rowAccounts(), (QList<Account*>{existing.get(), added.get()}));
    EXPECT_EQ(AccountIdentifierList::load(), (QStringList{QStringLiteral("session-0"), QStringLiteral("session-1")}));

    // The new account gets exactly one window, centred on the primary screen to within 10 pixels
    // of Manhattan distance. The existing account never opened a window and still has none.
    const auto windows = accountWindows(*added);
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((windows[0]->frameGeometry().center() - centre).manhattanLength(), 10);
    EXPECT_TRUE(accountWindows(*existing).isEmpty());
    // Settling lets the sheet finish before it is expected to have stopped running.
    settle();
    EXPECT_FALSE(runningSheet());

    // The sign-in's result is logged with its session redacted: the token (which
    // carries the secrets guard's marker) never reaches the log.
    QStringList lines = logs.messages();
    // On failure, every captured line is printed so a missing result line can be diagnosed.
    ASSERT_FALSE(lines.filter(QStringLiteral("Result: success(")).isEmpty()) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("Result: success("))[0].contains(QStringLiteral("session-1")));
    EXPECT_FALSE(lines.filter(QStringLiteral("Account: ")).isEmpty());
    // Every captured line is checked, not only the result line.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QLatin1String(TestSupport::secretMarker))) << line.toStdString();
}

TEST_F(AccountPreferencesTest, AnAbandonedSheetChangesNothing)
{
    const auto existing = harness.signInListed(QStringLiteral("session-0"));
    openPreferences();
    pane()->addButton()->click();
    AuthUI::SignInViewController* sheet = runningSheet();
    ASSERT_TRUE(sheet);
    // Cancelling ends the sheet without a session. The manager, the rows and the persisted
    // identifier list must all stay as they were.
    sheet->cancel();
    settle();

    EXPECT_FALSE(runningSheet());
    EXPECT_EQ(AccountManager::shared().accounts(), AccountManager::Accounts{existing});
    EXPECT_EQ(rowAccounts(), (QList<Account*>{existing.get()}));
    EXPECT_EQ(AccountIdentifierList::load(), QStringList{QStringLiteral("session-0")});
    // The abandoned sign-in is the last entry logged, at error level, and the preferences window
    // stays open.
    const auto entries = logs.entries();
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.last().level, Logging::Level::error);
    EXPECT_TRUE(controller->window()->isVisible());
}

TEST_F(AccountPreferencesTest, RemovalTakesEffectOnlyWhenConfirmed)
{
    const auto first = listedAccountWithWindow(QStringLiteral("session-a"));
    const auto second = listedAccountWithWindow(QStringLiteral("session-b"));
    // A QPointer becomes null if its window is deleted. The later checks therefore accept a
    // deleted window and a hidden one alike.
    const QPointer<QWidget> firstWindow = accountWindows(*first).value(0);
    const QPointer<QWidget> secondWindow = accountWindows(*second).value(0);
    openPreferences();

    // Cancel leaves everything in place: both rows, both accounts, the first window and the first
    // account's directory on disk.
    answerRemoval(0, QStringLiteral("Cancel"));
    EXPECT_EQ(rowAccounts(), (QList<Account*>{first.get(), second.get()}));
    EXPECT_EQ(AccountManager::shared().accounts().size(), 2);
    EXPECT_TRUE(firstWindow && firstWindow->isVisible());
    EXPECT_TRUE(QDir(harness.accountDirectory(QStringLiteral("session-a"))).exists());

    // Remove drops the first account from the rows, the manager and the persisted list. It closes
    // that account's window, clears its window controllers and deletes its directory, while the
    // second account's window stays up.
    answerRemoval(0, QStringLiteral("Remove"));
    EXPECT_EQ(rowAccounts(), (QList<Account*>{second.get()}));
    EXPECT_EQ(AccountManager::shared().accounts(), AccountManager::Accounts{second});
    EXPECT_EQ(AccountIdentifierList::load(), QStringList{QStringLiteral("session-b")});
    EXPECT_TRUE(!firstWindow || !firstWindow->isVisible());
    EXPECT_TRUE(first->windowControllers().isEmpty());
    EXPECT_FALSE(QDir(harness.accountDirectory(QStringLiteral("session-a"))).exists());
    EXPECT_TRUE(secondWindow && secondWindow->isVisible());

    // The last one too: an empty table, no account windows, the preferences stay.
    answerRemoval(0, QStringLiteral("Remove"));
    EXPECT_EQ(pane()->tableView()->rowCount(), 0);
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    EXPECT_TRUE(!secondWindow || !secondWindow->isVisible());
    EXPECT_TRUE(controller->window()->isVisible());
}

} // namespace
