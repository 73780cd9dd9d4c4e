// Text from outside (the cloud, a speaker, the update feed) shown as it stands: names
// holding markup are never rendered as rich text by any label or message box of the
// account window, the room content and its panes, the accounts pane or the update
// message.

#include "AccountTitleView.h"
#include "AccountWindowController.h"
#include "ConnectionTitleView.h"
#include "DefaultAccountRootViewController.h"
#include "Nodras/NodraSettingsViewController.h"
#include "RootViewController.h"
#include "Shared/Preferences/AccountPreferencesViewController.h"
#include "Shared/SoftwareUpdate/FeedUpdater.h"
#include "Sources/SourcesViewController.h"
#include "SpacesTitleView.h"
#include "Storage/AccountStorage.h"
#include "ToolbarTitleView.h"

#include "AccountFixtures.h"
#include "AccountTestHarness.h"
#include "HTTPFake.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "WidgetApplication.h"

#include <QApplication>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSettings>
#include <QTextDocument>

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
