// Accounts and the stored account list: restoring at launch (and what a failed
// restore keeps), the window-controller rules, signing out and window restoration.

#include "AccountWindowController.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "Shared/Accounts/AccountManager.h"
#include "Shared/Windows/WindowRestoration.h"

#include "../../AccountTestHarness.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include "OlvaneCloud/AuthTokens/KeychainItems.h"
#include "Security/Keychain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

using AppTests::AccountHarness;
using TestSupport::FakeKeychain;
using TestSupport::LogCapture;

namespace {

// As in the root view tests, these constants run the widget-application and log-capture setup once
// during static initialization.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = LogCapture::install();

// Lists the accounts' raw identifiers in the manager's order, for comparing with stored lists.
QStringList identifiers(const AccountManager::Accounts& accounts)
{
    QStringList list;
    for (const auto& account : accounts)
        list.append(account->identifier().rawValue());
    return list;
}

// Replaces the file's content. A failed open ends only this helper through ASSERT, and the file
// closes when it goes out of scope.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class AccountManagerTest : public testing::Test {
protected:
    AccountHarness harness;
};

// session-1 stays in the stored list but loses its folder. The manager restores only session-2,
// saves the list without session-1, and logs one error for it.
TEST_F(AccountManagerTest, RestoresTheStoredAccountsAndDropsOnesWithoutAFolder)
{
    harness.storeAccounts({QStringLiteral("session-1"), QStringLiteral("session-2")});
    QDir(harness.accountDirectory(QStringLiteral("session-1"))).removeRecursively();

    // The capture is set up before AccountManager::shared() is reached, so an error logged while
    // the manager restores accounts is recorded.
    LogCapture logs(QStringLiteral("com.olvane.Account"));
    AccountManager& manager = AccountManager::shared();
    EXPECT_EQ(identifiers(manager.accounts()), QStringList{QStringLiteral("session-2")});
    EXPECT_EQ(AccountIdentifierList::load(), QStringList{QStringLiteral("session-2")});
    ASSERT_EQ(logs.entries().size(), 1);
    EXPECT_EQ(logs.entries()[0].level, Logging::Level::error);
    EXPECT_TRUE(logs.entries()[0].message.startsWith(QStringLiteral("Error restoring account: ")));
}

// Only an account whose data is gone for good leaves the stored list; one that failed
// for a passing reason keeps its identifier (and its folder and key) for the next
// launch, also when the list is saved again meanwhile.
TEST_F(AccountManagerTest, KeepsTheIdentifierWhenTheFailureMayPass)
{
    const QString s1 = QStringLiteral("session-1");
    const QString s2 = QStringLiteral("session-2");
    // restored is the expected list of accounts after launch; stored holds the identifiers
    // expected in the settings afterwards.
    struct Case {
        const char* name;
        std::function<void(AccountHarness&)> damage;
        QStringList restored;
        QStringList stored;
    };
    // Makes every keychain copy fail with the given status, so session-1 and session-2 fail to
    // restore alike.
    const auto failCopies = [](Security::KeychainStatus status) {
        return [status](AccountHarness& h) { h.keychain->setFailure(FakeKeychain::Operation::copy, status); };
    };
    // Path of session-1's account.json inside its account folder.
    const auto accountFile = [](AccountHarness& h) {
        return h.accountDirectory(QStringLiteral("session-1")) + QStringLiteral("/account.json");
    };
    const Case cases[] = {
        // Both accounts fail alike here.
        {"keychain locked", failCopies(Security::Keychain::interactionNotAllowed), {}, {s1, s2}},
        {"no secret service", failCopies(Security::Keychain::notAvailable), {}, {s1, s2}},
        {"account file unreadable",
         [=](AccountHarness& h) {
             QFile::remove(accountFile(h));
             QDir().mkpath(accountFile(h)); // a folder where the file belongs cannot be read
         },
         {s2}, {s1, s2}},
        {"device key gone",
         [](AccountHarness& h) {
             // Removing session-1's device key from the keychain counts as data gone for good, so
             // session-1 leaves the stored list too.
             h.keychain->remove(QString::fromLatin1(deviceKeyKeychainKind),
                                keychainAccount(QStringLiteral("user-1"), QStringLiteral("session-1")));
         },
         {s2}, {s2}},
        {"account file damaged", [=](AccountHarness& h) { writeFile(accountFile(h), "{\"format_"); }, {s2}, {s2}},
        {"account file of another session",
         [=](AccountHarness& h) {
             // A valid file belonging to session-2 placed in session-1's folder is a lasting
             // failure as well, as is the truncated JSON above.
             QFile::remove(accountFile(h));
             QFile::copy(h.accountDirectory(QStringLiteral("session-2")) + QStringLiteral("/account.json"),
                         accountFile(h));
         },
         {s2}, {s2}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts from its own harness with both accounts stored. The intact account file
        // is read before the damage so a later step can put it back.
        AccountHarness local;
        local.storeAccounts({s1, s2});
        QFile intact(accountFile(local));
        ASSERT_TRUE(intact.open(QIODevice::ReadOnly));
        const QByteArray intactAccountFile = intact.readAll();
        intact.close();
        row.damage(local);

        AccountManager& manager = AccountManager::shared();
        EXPECT_EQ(identifiers(manager.accounts()), row.restored);
        EXPECT_EQ(AccountIdentifierList::load(), row.stored);
        // The folder of an account that failed is never touched.
        EXPECT_TRUE(QDir(local.accountDirectory(s1)).exists());

        // A new account saves the list again; what was kept stays in it, in its place.
        local.keychain->setFailure(FakeKeychain::Operation::copy, std::nullopt);
        // With copies working again, signing in session-3 saves the list. The kept identifiers
        // stay ahead of it in their stored order, for example session-1, session-2, session-3 in
        // the rows with a passing failure.
        manager.append(local.signIn(QStringLiteral("session-3")));
        const QStringList withNew = row.stored + QStringList{QStringLiteral("session-3")};
        EXPECT_EQ(AccountIdentifierList::load(), withNew);

        // A kept account that comes back is listed once, and once signed out it is
        // no longer kept.
        if (row.stored.contains(s1) && !row.restored.contains(s1)) {
            // Only the unreadable-file row left a folder where the file belongs; it is swapped for
            // the intact content so the restore can read it. The keychain rows need no repair,
            // since copies no longer fail.
            if (QFileInfo(accountFile(local)).isDir()) {
                QDir(accountFile(local)).removeRecursively();
                writeFile(accountFile(local), intactAccountFile);
            }
            const auto back = Account::restore(Account::Identifier(s1), std::nullopt, local.endpoints);
            manager.append(back);
            // Appending the returned account does not list session-1 a second time in the stored
            // identifiers.
            EXPECT_EQ(AccountIdentifierList::load(), withNew);
            back->userSession()->signOut();
            QStringList withoutS1 = withNew;
            withoutS1.removeAll(s1);
            // Signing out session-1's session removes it from both the live accounts and the
            // stored list, leaving the restored ones and session-3.
            EXPECT_EQ(identifiers(manager.accounts()), row.restored + QStringList{QStringLiteral("session-3")});
            EXPECT_EQ(AccountIdentifierList::load(), withoutS1);
        }
        local.keychain->setFailure(FakeKeychain::Operation::copy, std::nullopt);
    }
}

// Launching over a bare string finds no accounts and clears the key: no value remains, and the
// array-style size entry under key/size reads 0.
TEST_F(AccountManagerTest, ASingleTextUnderTheKeyIsNoList)
{
    QSettings().setValue(AccountIdentifierList::key(), QStringLiteral("session-1"));
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    QSettings settings;
    EXPECT_FALSE(settings.value(AccountIdentifierList::key()).isValid());
    EXPECT_EQ(settings.value(AccountIdentifierList::key() + QStringLiteral("/size")).toInt(), 0);
}

TEST_F(AccountManagerTest, ASignedOutAccountLeavesTheListAndTheStoredIdentifiers)
{
    const auto account = harness.signInListed();
    EXPECT_EQ(AccountIdentifierList::load(), QStringList{QStringLiteral("session-1")});
    QList<int> published;
    // Keeping the returned subscription in following keeps the sink attached. It receives the
    // current count of 1 at once and 0 after the sign-out.
    auto following = AccountManager::shared().accountsPublisher().sink(
        [&](const AccountManager::Accounts& accounts) { published.append(int(accounts.size())); });

    account->userSession()->signOut();
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    EXPECT_EQ(published, (QList<int>{1, 0}));
    EXPECT_TRUE(AccountIdentifierList::load().isEmpty());
    EXPECT_FALSE(QDir(harness.accountDirectory(QStringLiteral("session-1"))).exists());
}

TEST_F(AccountManagerTest, AccountIsFoundByItsIdentifier)
{
    const auto first = harness.signInListed(QStringLiteral("session-1"));
    const auto second = harness.signInListed(QStringLiteral("session-2"));
    EXPECT_EQ(AccountManager::shared().account(Account::Identifier(QStringLiteral("session-2"))), second);
    EXPECT_EQ(AccountManager::shared().account(Account::Identifier(QStringLiteral("session-9"))), nullptr);
}

class AccountWindowsTest : public testing::Test {
protected:
    AccountHarness harness;
    std::shared_ptr<Account> account = harness.signInListed();
};

TEST_F(AccountWindowsTest, TheLastWindowControllerNeverLeaves)
{
    // ensureWindowController leaves the account with exactly one controller, which the rules below
    // treat as the last one.
    account->ensureWindowController();
    ASSERT_EQ(account->windowControllers().size(), 1);
    const auto only = account->windowControllers().first();
    // Removing the only controller is refused: the call answers false and the list keeps its one
    // entry.
    EXPECT_FALSE(account->removeWindowController(*only));
    EXPECT_EQ(account->windowControllers().size(), 1);

    account->appendWindowController(AccountWindowController::make(account));
    const auto stranger = AccountWindowController::make(account);
    // A controller never appended is answered true and the count stays 2, so the result does not
    // mean that something left the list.
    EXPECT_TRUE(account->removeWindowController(*stranger));
    EXPECT_EQ(account->windowControllers().size(), 2);
    // With two controllers the original can go, and the one left is the newer.
    EXPECT_TRUE(account->removeWindowController(*only));
    EXPECT_EQ(account->windowControllers().size(), 1);
    EXPECT_NE(account->windowControllers().first(), only);
}

TEST_F(AccountWindowsTest, ShowWindowsShowsOneUnlessOneIsVisible)
{
    // showWindows makes a controller when there is none. Otherwise it shows the existing window,
    // also after it was hidden, so the count stays at 1.
    account->showWindows();
    ASSERT_EQ(account->windowControllers().size(), 1);
    QWidget* window = account->windowControllers().first()->window();
    EXPECT_TRUE(window->isVisible());

    // A second call makes no further window.
    account->showWindows();
    EXPECT_EQ(account->windowControllers().size(), 1);

    window->hide();
    account->showWindows();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(account->windowControllers().size(), 1);
}

TEST_F(AccountWindowsTest, RestoresWindowsOfListedAccounts)
{
    LogCapture logs(QStringLiteral("com.olvane.Account"));
    struct Case {
        const char* identifier;
        std::optional<Account::RestorationError::Case> failure;
    };
    // An identifier with no slash or with two slashes is invalid. One naming an account that is
    // not listed is missing, and session-1/ABC names the signed-in account with a window under it.
    const Case cases[] = {
        {"session-1", Account::RestorationError::Case::invalidIdentifier},
        {"session-1/a/b", Account::RestorationError::Case::invalidIdentifier},
        {"session-9/ABC", Account::RestorationError::Case::accountMissing},
        {"session-1/ABC", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.identifier);
        logs.clear();
        const QString identifier = QString::fromLatin1(row.identifier);
        QWidget* restored = nullptr;
        std::exception_ptr failure;
        // The callback gets either a window or an error; the test keeps both to check whichever
        // the row expects.
        Account::restoreWindowWithIdentifier(identifier, [&](QWidget* window, std::exception_ptr error) {
            restored = window;
            failure = error;
        });
        if (row.failure) {
            EXPECT_EQ(restored, nullptr);
            try {
                std::rethrow_exception(failure);
            } catch (const Account::RestorationError& error) {
                EXPECT_EQ(error.errorCase(), *row.failure);
            }
            ASSERT_FALSE(logs.messages().isEmpty());
            EXPECT_TRUE(logs.messages().last().startsWith(QStringLiteral("Error restoring window: ")));
            // For a missing account, the first log names the identifier it looked for together
            // with the listed accounts, ahead of the restoring error.
            if (row.failure == Account::RestorationError::Case::accountMissing) {
                EXPECT_EQ(logs.messages().first(), QStringLiteral("Couldn't find session-9/ABC in [\"session-1\"]"));
            }
        } else {
            ASSERT_NE(restored, nullptr);
            ASSERT_EQ(account->windowControllers().size(), 1);
            EXPECT_EQ(account->windowControllers().first()->window(), restored);
            EXPECT_EQ(account->windowControllers().first()->windowIdentifier(), identifier);
            // A restored window is registered under the full identifier with WindowRestoration but
            // is not shown.
            EXPECT_EQ(WindowRestoration::shared().identifier(restored), identifier);
            EXPECT_FALSE(restored->isVisible());
        }
    }
}

// A sign-out the user starts closes the account's windows and then lets the signed-out
// account go, with its user session and its windows.
TEST_F(AccountWindowsTest, TheUsersSignOutLetsTheAccountGo)
{
    account->showWindows();
    // newAccountWindow adds a second controller, so the sign-out below must deal with more than
    // one window.
    account->windowControllers().first()->newAccountWindow();
    ASSERT_EQ(account->windowControllers().size(), 2);
    // QPointer turns null when its widget is deleted, which the end of the test relies on.
    QList<QPointer<QWidget>> windows;
    for (const auto& controller : account->windowControllers())
        windows.append(controller->window());
    // Weak pointers observe the account and its session without keeping them alive.
    std::weak_ptr<Account> weakAccount = account;
    std::weak_ptr<UserSession> weakSession = account->userSession();

    account->signOut();
    for (const auto& window : windows)
        EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(account->windowControllers().isEmpty());
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    // Closed windows are not restored next time.
    EXPECT_TRUE(WindowRestoration::savedEntries().isEmpty());

    // Drops the test's own reference and lets pending work run; only then are the account, its
    // session and both windows expected to be gone.
    account.reset();
    AppTests::settle();
    EXPECT_TRUE(weakAccount.expired());
    EXPECT_TRUE(weakSession.expired());
    EXPECT_TRUE(std::all_of(windows.cbegin(), windows.cend(), [](const auto& window) { return window.isNull(); }));
}

// A session that signs itself out leaves the account's windows open.
TEST_F(AccountWindowsTest, ASessionsOwnSignOutLeavesTheWindowsOpen)
{
    account->showWindows();
    QWidget* window = account->windowControllers().first()->window();
    // Unlike Account::signOut, this path still drops the account from the manager while keeping
    // its one controller.
    account->userSession()->signOut();
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(account->windowControllers().size(), 1);
}

} // namespace
