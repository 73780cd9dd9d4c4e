// Text from outside (the cloud, a speaker, the update feed, a phone number) shown as
// it stands: names holding markup are never rendered as rich text by any label or
// message box of the sign-in window, the account window, the room content and its
// panes, the accounts pane or the update message; and the menus and switchers that
// show names draw an '&' as it is written, not as a mnemonic mark.

#include "AccountTitleView.h"
#include "AccountWindowController.h"
#include "ConnectionTitleView.h"
#include "DefaultAccountRootViewController.h"
#include "Nodras/NodraSettingsViewController.h"
#include "RootViewController.h"
#include "Shared/Preferences/AccountPreferencesViewController.h"
#include "Shared/SoftwareUpdate/FeedUpdater.h"
#include "SignInWindow/CodeEntryViewController.h"
#include "SignInWindow/PhoneEntryViewController.h"
#include "SignInWindow/PhoneRegionViewController.h"
#include "SignInWindow/Popover.h"
#include "SignInWindow/SignInViewController.h"
#include "SignInWindow/TransitioningViewController.h"
#include "Sources/SourcesViewController.h"
#include "SpacesTitleView.h"
#include "Storage/AccountStorage.h"
#include "ToolbarTitleView.h"

#include "AccountFixtures.h"
#include "AccountTestHarness.h"
#include "DrawnText.h"
#include "HTTPFake.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace AppTests;

namespace {

const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// Bold, a picture from the local disk and a link: what a hostile name would carry.
const QString markup = QStringLiteral(R"(<b>Bold</b><img src="/tmp/nodra-picture.png"><a href="https://example.com/">link</a>)");

struct Walk {
    int labelsWithMarkup = 0; // labels whose text holds the markup
    QStringList rich;         // those of them, or any other label, that render it

    void add(QWidget* root)
    {
        QList<QLabel*> labels = root->findChildren<QLabel*>();
        if (auto* label = qobject_cast<QLabel*>(root))
            labels.prepend(label);
        for (QLabel* label : std::as_const(labels)) {
            const QString text = label->text();
            if (text.contains(markup))
                ++labelsWithMarkup;
            const bool isRich = label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
            if (isRich)
                rich.append(label->objectName() + QStringLiteral(": ") + text);
        }
    }
};

class OutsideTextTest : public testing::Test {
protected:
    const std::shared_ptr<Storage::AccountStorage>& storage() const { return account->userSession()->accountStorage(); }

    // Room "r1" named with markup, holding speaker "S1" (address and version marked up)
    // and two connected USB sources whose names are marked up.
    void storeMarkedUpModel()
    {
        Storage::Room room = TestSupport::storedRoom(QStringLiteral("r1"));
        room.name = markup;
        Storage::Nodra nodra = TestSupport::storedNodra(QStringLiteral("S1"));
        nodra.roomIdentifier = room.identifier();
        nodra.ipAddress = markup;
        nodra.olvaneOSVersion = markup;
        room.nodraIdentifiers.insert(nodra.serialNumber());
        QHash<Storage::SourceInstance::Identifier, Storage::SourceInstance> sources;
        for (const QString& sourceID : {QStringLiteral("usbhost-1"), QStringLiteral("usbgadget-1")}) {
            Storage::SourceInstance source = TestSupport::storedSource(QStringLiteral("r1"), sourceID);
            source.type = Storage::SourceInstance::SourceType(sourceID.section(u'-', 0, 0));
            source.state = Storage::SourceInstance::State(QStringLiteral("idle"));
            source.displayName = markup;
            sources.insert(source.identifier(), source);
        }
        Storage::AccountStorage::Update update;
        update.rooms = Storage::AccountStorage::UpdateMethod<Storage::Room>::replace({{room.identifier(), room}});
        update.nodras = Storage::AccountStorage::UpdateMethod<Storage::Nodra>::replace({{nodra.serialNumber(), nodra}});
        update.sourceInstances = Storage::AccountStorage::UpdateMethod<Storage::SourceInstance>::replace(sources);
        storage()->apply(update);
        setUserInfo(*account, userInfo(markup, markup, markup));
    }

    std::shared_ptr<AccountWindowController> openWindow(AccountRootViewController::Factory root)
    {
        const auto previous = AccountWindowController::rootViewControllerFactory();
        AccountWindowController::setRootViewControllerFactory(std::move(root));
        auto controller = AccountWindowController::make(account);
        AccountWindowController::setRootViewControllerFactory(previous);
        account->appendWindowController(controller);
        controller->showWindow();
        settle();
        return controller;
    }

    AccountHarness harness;
    std::shared_ptr<Account> account = harness.signInListed();
};

TEST_F(OutsideTextTest, TheAccountWindowAndTheRoomContentShowMarkupAsText)
{
    storeMarkedUpModel();
    for (const bool withRooms : {false, true}) {
        SCOPED_TRACE(withRooms ? "room content" : "account title");
        const auto controller = openWindow([withRooms](const std::shared_ptr<Account>& account) -> AccountRootViewController* {
            if (withRooms)
                return new RootViewController(account);
            return new DefaultAccountRootViewController(account);
        });
        Walk walk;
        walk.add(controller->window());
        if (auto* root = qobject_cast<RootViewController*>(controller->rootViewController())) {
            walk.add(root->toolbarSpacesView());
            walk.add(root->toolbarConnectionView());
            walk.add(root->toolbarAccountView());
        } else {
            walk.add(controller->toolbarTitleView());
        }
        EXPECT_GE(walk.labelsWithMarkup, 1);
        EXPECT_EQ(walk.rich, QStringList());
        controller->window()->close();
        account->releaseWindowControllers();
        settle();
    }
}

// Each name goes into every place at once: the phone number (the window's title in the
// Window menu), the first name (the account menu) and the only room's name (the room
// switcher, closed and open).
TEST_F(OutsideTextTest, MenusAndTheRoomSwitcherDrawAmpersandsAsWritten)
{
    const QString names[] = {QStringLiteral("R&D"), QStringLiteral("Tom &amp; Jerry"), QStringLiteral("&"),
                             QStringLiteral("a && b &")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        Storage::Room room = TestSupport::storedRoom(QStringLiteral("r1"));
        room.name = name;
        Storage::AccountStorage::Update update;
        update.rooms = Storage::AccountStorage::UpdateMethod<Storage::Room>::replace({{room.identifier(), room}});
        storage()->apply(update);
        setUserInfo(*account, userInfo(name, std::nullopt, name));
        const auto controller = openWindow([](const std::shared_ptr<Account>& account) -> AccountRootViewController* {
            return new RootViewController(account);
        });
        auto* root = qobject_cast<RootViewController*>(controller->rootViewController());
        ASSERT_TRUE(root);

        auto* windowMenu = controller->window()->menuBar()->findChild<QMenu*>(QStringLiteral("windowMenu"));
        ASSERT_TRUE(windowMenu);
        emit windowMenu->aboutToShow();
        const QStringList windowItems = TestSupport::drawnText(windowMenu);
        EXPECT_TRUE(windowItems.contains(name + QStringLiteral(" | Production"))) << windowItems.join(u'|').toStdString();

        QMenu* accountMenu = root->toolbarAccountView()->accountPopupButton()->menu();
        ASSERT_TRUE(accountMenu);
        const QStringList accountItems = TestSupport::drawnText(accountMenu);
        EXPECT_TRUE(accountItems.contains(name)) << accountItems.join(u'|').toStdString();

        QComboBox* switcher = root->toolbarSpacesView()->spacesPopupButton();
        const QStringList face = TestSupport::drawnText(switcher);
        EXPECT_TRUE(face.contains(name)) << face.join(u'|').toStdString();
        switcher->showPopup();
        const QStringList rooms = TestSupport::drawnText(switcher->view()->window());
        switcher->hidePopup();
        EXPECT_TRUE(rooms.contains(name)) << rooms.join(u'|').toStdString();

        controller->window()->close();
        account->releaseWindowControllers();
        settle();
    }
}

// The steps of the sign-in window: the phone step with its region picker open, then
// the code step, which repeats the phone number it was given.
TEST(OutsideTextSignInTest, TheSignInStepsShowMarkupAsText)
{
    AuthUI::SignInViewController window{AuthUI::AuthOptions{UserSessionEnvironment::test, false}};
    window.transitionViewController()->setAnimationDuration(std::chrono::milliseconds(0));
    window.show();
    settle();

    const auto phoneStep = std::dynamic_pointer_cast<AuthUI::PhoneEntryViewController>(window.currentStep());
    ASSERT_TRUE(phoneStep);
    QTest::mouseClick(phoneStep->phoneRegionPopUpButton(), Qt::LeftButton);
    settle();
    auto* picker = qobject_cast<AuthUI::PhoneRegionViewController*>(phoneStep->phoneRegionPopover()->contentWidget());
    ASSERT_TRUE(picker);
    Walk phoneWalk;
    phoneWalk.add(&window);
    phoneWalk.add(picker);
    EXPECT_EQ(phoneWalk.rich, QStringList()) << phoneWalk.rich.join(u'\n').toStdString();
    phoneStep->phoneRegionPopover()->close();

    // What the phone step hands on once the cloud has sent the code.
    window.pushStep(AuthUI::CodeEntryViewController::create(OlvaneCloud::Types::PhoneNumber{markup}));
    settle();
    ASSERT_TRUE(std::dynamic_pointer_cast<AuthUI::CodeEntryViewController>(window.currentStep()));
    Walk codeWalk;
    codeWalk.add(&window);
    EXPECT_EQ(codeWalk.labelsWithMarkup, 1);
    EXPECT_EQ(codeWalk.rich, QStringList()) << codeWalk.rich.join(u'\n').toStdString();
    // A number that does not parse is repeated as entered: what is drawn is its markup,
    // tags and all, not what the markup would render.
    const QStringList drawn = TestSupport::drawnText(&window);
    EXPECT_TRUE(drawn.contains(QStringLiteral("We sent it to ") + markup + u'.')) << drawn.join(u'|').toStdString();
    window.close();
}

TEST_F(OutsideTextTest, TheSpeakerAndSourcesPanesShowMarkupAsText)
{
    storeMarkedUpModel();
    NodraSettingsViewController settings{Storage::Nodra::SerialNumber(QStringLiteral("S1"))};
    settings.setAccount(account);
    SourcesViewController sources(account, Storage::Room::Identifier(QStringLiteral("r1")));
    settings.show();
    sources.show();
    settle();

    Walk walk;
    walk.add(&settings);
    walk.add(&sources);
    // The speaker's address, and each source's name in its row.
    EXPECT_GE(walk.labelsWithMarkup, 3);
    EXPECT_EQ(walk.rich, QStringList());
}

TEST_F(OutsideTextTest, TheAccountsPaneShowsMarkupAsText)
{
    storeMarkedUpModel();
    AccountPreferencesViewController pane;
    pane.show();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        Walk walk;
        walk.add(&pane);
        return walk.labelsWithMarkup > 0;
    }));
    Walk walk;
    walk.add(&pane);
    EXPECT_EQ(walk.rich, QStringList());
}

TEST_F(OutsideTextTest, TheUpdateMessageShowsTheFeedsVersionAsText)
{
    QSettings().setValue(FeedUpdater::feedURLKey(), QStringLiteral("https://updates.example/feed.json"));
    TestSupport::HTTPFake feed;
    const QJsonObject body{{QStringLiteral("version"), QStringLiteral("99 ") + markup}};
    feed.answer(QStringLiteral("GET"), QStringLiteral("/feed.json"), 200, QJsonDocument(body).toJson());
    const auto updater = std::make_shared<FeedUpdater>(feed.handler());
    updater->checkForUpdates();

    QMessageBox* box = nullptr;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                box = candidate;
        }
        return box != nullptr;
    }));
    QSettings().remove(FeedUpdater::feedURLKey());
    ASSERT_TRUE(box);
    Walk walk;
    walk.add(box);
    EXPECT_EQ(walk.labelsWithMarkup, 1);
    EXPECT_EQ(walk.rich, QStringList());
    box->close();
    settle();
}

} // namespace
