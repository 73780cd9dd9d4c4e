// The whole application in a real X server: first launch with the modal sign-in, the
// account window with the cloud's rooms, a room coming online through its primary
// speaker with its map, sources and a speaker's settings, a notification renaming a room, a relaunch restoring the account and its
// window, and the sign-out. The peers are real: the fake cloud over HTTPS, mosquitto
// over TLS, gnome-keyring's secret service and two fake speakers over secure
// WebSockets. Screenshots of each stage are kept as test output.

#include "AccountTitleView.h"
#include "AccountWindowController.h"
#include "AppDelegate.h"
#include "ConnectionTitleView.h"
#include "CoreAudio/AudioDeviceManager.h"
#include "CoreAudio/ChannelLayoutMonitor.h"
#include "CoreAudio/InMemoryAudioHardware.h"
#include "ContentHostingViewController.h"
#include "HTTP/RequestHandlers/URLSession.h"
#include "Nodras/NodraSettingsViewController.h"
#include "Nodras/NodraView.h"
#include "Nodras/NodrasViewController.h"
#include "Nodras/RoomMapView.h"
#include "Nodras/RoomMapViewController.h"
#include "Nodras/SettingsContentHostingViewController.h"
#include "Sources/SourcesViewController.h"
#include "RootViewController.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "Shared/Accounts/AccountManager.h"
#include "SignInWindow/CodeEntryViewController.h"
#include "SignInWindow/PhoneEntryViewController.h"
#include "SignInWindow/SignInViewController.h"
#include "SignInWindow/TransitioningViewController.h"
#include "SpacesTitleView.h"

#include "FakeCloud.h"
#include "FakeSpeaker.h"
#include "FakeSpeakerNetwork.h"
#include "MosquittoBroker.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"
#include "XServer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using TestSupport::FakeCloud;
using TestSupport::waitUntil;

namespace {

// Called once at static initialisation, before any test creates a widget.
const bool xServer = TestSupport::useXServer();
// The application sets up its own logging, the log file included.
const bool ownLogging = TestSupport::keepLoggingHandlers();

// The app's subscription to this topic is awaited in the broker log before a notification is
// published to it.
const QString topic = QStringLiteral("user/user-1/notification");
// The primary's serial picks its marker on the map and is checked in the settings pane.
const QString primarySerial = QStringLiteral("NDR0001");
const QString secondarySerial = QStringLiteral("NDR0002");

// One speaker entry of the cloud's place tree. Only serial, address, role and x/y vary; every
// other field describes an online, calibrated speaker at z 1.0 in room-1.
nlohmann::json speaker(const QString& serial, const char* address, const char* role, double x, double y)
{
    return {{"serial_number", serial.toStdString()},
            {"place_id", "place-1"},
            {"room_id", "room-1"},
            {"ip_address", address},
            {"nodra_state_version", "1"},
            {"online", true},
            {"role", role},
            {"calibrated", true},
            {"olvane_os_version", "3.2.0"},
            {"position", {{"x", x}, {"y", y}, {"z", 1.0}, {"rotation", 0}}},
            {"height_layer", 0},
            {"tarnet_good", true},
            {"time_sync_good", true}};
}

// Home with the living room (both speakers and a USB source) and a second room of the given name, and
// any further rooms.
nlohmann::json placeTree(const QString& secondRoom, const QStringList& moreRooms = {})
{
    nlohmann::json place = FakeCloud::placeDocument(QStringLiteral("place-1"), QStringLiteral("Home"));
    nlohmann::json living = FakeCloud::roomDocument(QStringLiteral("place-1"), QStringLiteral("room-1"),
                                                    QStringLiteral("Living Room"));
    // The addresses match the network routes set up in SetUp. The marker checks in the test depend
    // on these positions.
    living["nodras"] = nlohmann::json::array({speaker(primarySerial, "192.0.2.10", "primary", 0.8, 0.3),
                                               speaker(secondarySerial, "192.0.2.11", "secondary", -0.5, -0.6)});
    // A single active USB source, so the sources pane is expected to show exactly one connected
    // source.
    living["sources"] = nlohmann::json::array({{{"id", "usb"},
                                                {"name", "usb"},
                                                {"displayName", "USB Audio"},
                                                {"type", "usbhost"},
                                                {"active", true},
                                                {"mute", false},
                                                {"volume", 0.5},
                                                {"state", "idle"},
                                                {"channelLayout", "L R"}}});
    place["rooms"].push_back(living);
    place["rooms"].push_back(FakeCloud::roomDocument(QStringLiteral("place-1"), QStringLiteral("room-2"), secondRoom));
    // Further rooms are numbered from room-3, after the two fixed rooms. For example, {"Studio"}
    // yields room-3 named Studio.
    int number = 3;
    for (const QString& name : moreRooms)
        place["rooms"].push_back(FakeCloud::roomDocument(QStringLiteral("place-1"),
                                                         QStringLiteral("room-%1").arg(number++), name));
    // Returns one place and no unassigned speakers.
    return {{"places", nlohmann::json::array({place})}, {"unassigned_nodras", nlohmann::json::array()}};
}

QByteArray notification(const char* type, const nlohmann::json& details)
{
    // Serialised as a JSON object holding the type string and the details payload.
    return QByteArray::fromStdString(nlohmann::json{{"type", type}, {"details", details}}.dump());
}

void saveScreenshot(QWidget* window, const QString& name)
{
    ASSERT_TRUE(window);
    // Waits until the window is mapped and processes pending events, so the grab shows painted
    // content.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    TestSupport::processEvents();
    // Creates the output directory if it is missing, so save() does not fail on the first
    // screenshot.
    QDir().mkpath(QStringLiteral(NODRA_TEST_OUTPUT_DIR));
    const QString path = QStringLiteral(NODRA_TEST_OUTPUT_DIR "/%1.png").arg(name);
    // The X server's own pixels of the window, as a user sees them.
    EXPECT_TRUE(window->screen()->grabWindow(window->winId()).save(path)) << path.toStdString();
}

AuthUI::SignInViewController* runningSignIn()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Returns the first sign-in window that is still running, skipping finished ones. It
        // returns null if there is none.
        if (auto* window = qobject_cast<AuthUI::SignInViewController*>(widget); window && window->isRunning())
            return window;
    }
    return nullptr;
}

class ApplicationEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        // The stored credentials need a secret service, so without one named in the environment
        // the test is skipped, not failed.
        if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE"))
            GTEST_SKIP() << "run through scripts/with-secret-service";
        // A fixed US English locale keeps the compared texts from depending on the machine's
        // locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The name main() gives the application: the screenshots show its own menu.
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Olvane Studio"));

        // One access token for the whole run; the broker takes it as the password.
        token = QString::fromLatin1(FakeCloud::accessToken(QStringLiteral("user-1"), 1'900'000'000));
        // Login confirmation and token renewal both answer with the same session, so session-1
        // stays the account's identifier across both launches.
        const nlohmann::json session{{"session_id", "session-1"}, {"access_token", token.toStdString()}};
        cloud.setAnswer("POST", "/user/login/confirm", FakeCloud::Answer::json(session));
        cloud.setAnswer("POST", "/v1/user/login/new_token", FakeCloud::Answer::json(session));
        nlohmann::json user = FakeCloud::userInfoDocument();
        // The window title is expected to show this number as "+1 (201) 555-0123".
        user["phone"] = "+12015550123";
        cloud.setAnswer("GET", "/user/info", FakeCloud::Answer::json(user));
        // The starting tree names the second room Kitchen. The notification later replaces it with
        // Galley and adds Studio.
        cloud.setAnswer("GET", "/places", FakeCloud::Answer::json(placeTree(QStringLiteral("Kitchen"))));
        broker = std::make_unique<TestSupport::MosquittoBroker>(
            TestSupport::MosquittoBroker::Accounts{{QStringLiteral("user-1"), token}});
        // Started before any launch, so the app's MQTT client has a broker to reach.
        ASSERT_TRUE(broker->start());
        // Connections to the speakers' addresses from the place tree reach these fake speakers.
        network.route(QStringLiteral("192.0.2.10"), primary);
        network.route(QStringLiteral("192.0.2.11"), secondary);

        // The speaker's USB audio device, unlabelled, so that the monitor has work at start-up.
        using namespace CoreAudio;
        ChannelLayout unlabelled;
        unlabelled.channelDescriptions = {{kAudioChannelLabel_Unknown, 0, {0, 0, 0}},
                                          {kAudioChannelLabel_Unknown, 0, {0, 0, 0}}};
        // Added before the app launches. The wait ensures the manager has listed the device, so
        // the monitor sees it at start-up.
        hardware->addDevice(ChannelLayoutMonitor::nodraDeviceName, unlabelled);
        ASSERT_TRUE(waitUntil([&] { return devices.devices.value().size() == 1; }));
    }

    AppDependencies dependencies()
    {
        AppDependencies made;
        // Every environment maps to the fake cloud's local port.
        made.endpoints.cloudServers = [port = cloud.port()](OlvaneCloudRequester::Environment) {
            return OlvaneCloudRequester::Server{QStringLiteral("127.0.0.1"), port};
        };
        made.endpoints.cloudRequestHandler = std::make_shared<HTTP::RequestHandlers::URLSession>(
            HTTP::RequestHandlers::URLSession::sharedSession(), cloud.clientConfiguration());
        made.endpoints.mqttOptions.host = broker->host();
        made.endpoints.mqttOptions.port = broker->port();
        made.endpoints.mqttOptions.caFile = broker->caFile();
        made.endpoints.nodraSessionConfiguration = network.configuration();
        // The app shares the fixture's manager over in-memory hardware instead of the machine's
        // audio system.
        made.audioDeviceManager = &devices;
        // Termination is only counted, so the test can assert that the app never asked to quit.
        made.terminate = [this] { ++terminations; };
        return made;
    }

    // Null unless there is exactly one account with exactly one window controller, so waits can
    // poll until that state is reached.
    AccountWindowController* onlyWindowController() const
    {
        const auto accounts = AccountManager::shared().accounts();
        if (accounts.size() != 1 || accounts.first()->windowControllers().size() != 1)
            return nullptr;
        return accounts.first()->windowControllers().first().get();
    }
    RootViewController* root() const
    {
        auto* controller = onlyWindowController();
        // Null when there is no single window controller or its root is not a RootViewController.
        return controller ? qobject_cast<RootViewController*>(controller->rootViewController()) : nullptr;
    }
    // Empty while no root view exists, so title comparisons simply keep polling.
    QStringList switcherTitles() const
    {
        QStringList titles;
        if (auto* rootViewController = root()) {
            QComboBox* popup = rootViewController->toolbarSpacesView()->spacesPopupButton();
            for (int index = 0; index < popup->count(); ++index)
                titles.append(popup->itemText(index));
        }
        return titles;
    }
    QString connectionText() const
    {
        auto* rootViewController = root();
        return rootViewController ? rootViewController->toolbarConnectionView()->connectionLabel()->text() : QString();
    }
    // Counts session-1's disconnect lines in the broker log. Callers compare the count before and
    // after an action to detect a new disconnect.
    int brokerDisconnects() const { return int(broker->log().count(QStringLiteral("Client session-1 disconnected"))); }

    // A user's sign-in with "+1 201 555 0123" in the modal window.
    void signIn()
    {
        auto* window = runningSignIn();
        ASSERT_TRUE(window);
        // Zero duration, so the switch to the code step needs no wait for an animation.
        window->transitionViewController()->setAnimationDuration(0ms);
        saveScreenshot(window, QStringLiteral("1-sign-in"));
        const auto phoneStep = std::dynamic_pointer_cast<AuthUI::PhoneEntryViewController>(window->currentStep());
        ASSERT_TRUE(phoneStep);
        // The typed digits are reformatted as they are entered, which the next line checks.
        QTest::keyClicks(phoneStep->phoneNumberField(), "2015550123");
        EXPECT_EQ(phoneStep->phoneNumberField()->text(), QStringLiteral("(201) 555-0123"));
        QTest::keyClick(phoneStep->phoneNumberField(), Qt::Key_Return);
        // Allows up to 15 s for the cloud round-trip that moves the flow to code entry.
        ASSERT_TRUE(waitUntil([&] {
            return std::dynamic_pointer_cast<AuthUI::CodeEntryViewController>(window->currentStep()) != nullptr;
        }, 15s));
        const auto codeStep = std::dynamic_pointer_cast<AuthUI::CodeEntryViewController>(window->currentStep());
        QTest::keyClicks(codeStep->codeField(), "482913");
        // Return submits the code, which the fake cloud confirms with session-1.
        QTest::keyClick(codeStep->codeField(), Qt::Key_Return);
    }

    FakeCloud cloud;
    QString token;
    std::unique_ptr<TestSupport::MosquittoBroker> broker;
    // Shared by both speakers and the network. Members initialise in declaration order, so it must
    // come before them.
    TestSupport::TestSpeakerAnchors anchors;
    TestSupport::FakeSpeaker primary{anchors, primarySerial};
    TestSupport::FakeSpeaker secondary{anchors, secondarySerial};
    TestSupport::FakeSpeakerNetwork network{anchors};
    std::shared_ptr<CoreAudio::InMemoryAudioHardware> hardware = std::make_shared<CoreAudio::InMemoryAudioHardware>();
    // Declared after hardware, so it is built on the already-created in-memory hardware.
    AudioDeviceManager devices{hardware};
    int terminations = 0;
};

TEST_F(ApplicationEndToEnd, SignInFollowRelaunchAndSignOut)
{
    // The app's log file in the cache location, read later to check the monitor's lines.
    const QString logFile =
        QDir(QStandardPaths::standardLocations(QStandardPaths::CacheLocation).value(0)).filePath(QStringLiteral("app.log"));
    // Each launch gets fresh dependencies built from the same fixture peers.
    auto delegate = std::make_unique<AppDelegate>(dependencies());

    // First launch: the sign-in runs modally; a failed test must not leave it open.
    QTimer::singleShot(0, [&] { signIn(); });
    // If signIn fails partway, this cancel after 60 s still lets the modal sign-in end, so
    // launch() returns and the asserts report the failure.
    QTimer::singleShot(60s, [&] {
        if (auto* window = runningSignIn())
            window->cancel();
    });
    // Blocks while the sign-in runs modally. The zero-delay timer queued above fires inside it and
    // drives the sign-in.
    delegate->launch();
    ASSERT_EQ(terminations, 0);
    ASSERT_EQ(AccountManager::shared().accounts().size(), 1);
    // The saved account list holds the session identifier the fake cloud returned.
    EXPECT_EQ(AccountIdentifierList::load(), QStringList{QStringLiteral("session-1")});

    // The account window: its title, the cloud's rooms, the living room online once its
    // primary speaker is connected.
    ASSERT_TRUE(waitUntil([&] { return onlyWindowController() != nullptr; }));
    QWidget* window = onlyWindowController()->window();
    // Allows 20 s for the user info and place tree to arrive and fill the title and the switcher.
    ASSERT_TRUE(waitUntil([&] {
        return window->windowTitle() == QStringLiteral("+1 (201) 555-0123 | Production")
            && switcherTitles() == QStringList{QStringLiteral("Kitchen"), QStringLiteral("Living Room")};
    }, 20s)) << window->windowTitle().toStdString() << " " << switcherTitles().join(u',').toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(connectionText(), QStringLiteral("Offline")); // the kitchen has no speaker
    saveScreenshot(window, QStringLiteral("2-account-window"));

    // Index 1 is Living Room in the titles checked above. The selection handler is called directly
    // after the index change.
    root()->toolbarSpacesView()->spacesPopupButton()->setCurrentIndex(1);
    root()->toolbarSpacesView()->spaceSelectionChanged();
    ASSERT_TRUE(waitUntil([&] { return connectionText() == QStringLiteral("Online"); }, 20s));
    // The primary speaker must have seen at least one connection for the room to be online.
    EXPECT_GE(primary.connectionCount(), 1);
    saveScreenshot(window, QStringLiteral("3-online"));

    // The living room's content: its map with a marker per speaker, its USB source in
    // the sources pane, and the settings of the speaker picked on the map.
    auto* room = dynamic_cast<NodrasViewController*>(root()->contentHostingViewController()->contentViewController().get());
    ASSERT_TRUE(room);
    EXPECT_EQ(room->fullTitle(), QStringLiteral("Living Room \u2013 Nodras"));
    RoomMapView* map = room->roomMapViewController()->roomMapView();
    // Both markers appear only once the room's speakers have loaded.
    ASSERT_TRUE(waitUntil([&] { return map->nodras().size() == 2; }));
    const NodraView* primaryMarker = map->nodraView(Storage::Nodra::SerialNumber(primarySerial));
    const NodraView* secondaryMarker = map->nodraView(Storage::Nodra::SerialNumber(secondarySerial));
    ASSERT_TRUE(primaryMarker && secondaryMarker);
    EXPECT_TRUE(map->isVisible());
    EXPECT_TRUE(QRectF(map->rect()).contains(primaryMarker->frame()));
    EXPECT_TRUE(QRectF(map->rect()).contains(secondaryMarker->frame()));
    // Both markers lie inside the map and do not overlap.
    EXPECT_FALSE(primaryMarker->frame().intersects(secondaryMarker->frame()));
    // Ahead of the centre is up on the map, left is left.
    EXPECT_LT(primaryMarker->frame().center().y(), map->height() / 2.0);
    EXPECT_GT(secondaryMarker->frame().center().x(), map->width() / 2.0);
    SourcesViewController* sources = room->sourceViewController();
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sources->isVisible());
    // Waits for the USB source from the place tree to show as the one connected source.
    ASSERT_TRUE(waitUntil([&] { return sources->connectedSourceIdentifiers().size() == 1; }));
    // Clicking the centre of the primary's marker selects it and is expected to put its settings
    // in the sidebar.
    QTest::mouseClick(map, Qt::LeftButton, {}, primaryMarker->frame().center().toPoint());
    auto* settings = qobject_cast<NodraSettingsViewController*>(room->sidebarViewController()->contentViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->serialNumberLabel()->text(), primarySerial);
    EXPECT_EQ(settings->ipAddressLabel()->text(), QStringLiteral("192.0.2.10"));
    // Allows up to 20 s for the ping button to become enabled.
    ASSERT_TRUE(waitUntil([&] { return settings->pingButton()->isEnabled(); }, 20s));
    saveScreenshot(window, QStringLiteral("3-room-map-and-sources"));

    // A notification renames the kitchen and brings a new room.
    ASSERT_TRUE(waitUntil([&] { return broker->log().contains(QStringLiteral("session-1 1 ") + topic); }, 20s))
        << broker->log().toStdString();
    // The cloud is given the new tree before the publish, so any fetch triggered by the
    // notification sees the same rooms as its payload.
    const nlohmann::json renamed = placeTree(QStringLiteral("Galley"), {QStringLiteral("Studio")});
    cloud.setAnswer("GET", "/places", FakeCloud::Answer::json(renamed));
    ASSERT_TRUE(broker->publish(topic, notification("PLACE_CHANGED", renamed)));
    ASSERT_TRUE(waitUntil([&] {
        return switcherTitles() == QStringList{QStringLiteral("Galley"), QStringLiteral("Living Room"), QStringLiteral("Studio")};
    }, 20s)) << switcherTitles().join(u',').toStdString();
    saveScreenshot(window, QStringLiteral("4-renamed"));

    // The monitor's lines reach the log file: logging was set up before it.
    ASSERT_TRUE(waitUntil([&] {
        // The file is reopened on each poll and searched for the monitor's info line with its
        // category.
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("[com.olvane.ChannelLayoutMonitor][info]");
    }, 10s)) << logFile.toStdString();

    // Quit and launch again: the account and its window come back from their files,
    // the keychain and the saved window state, without a sign-in.
    const int disconnectsBefore = brokerDisconnects();
    // Destroying the delegate quits the app. Deferred deletes are flushed several times so objects
    // queued with deleteLater are gone before the relaunch.
    delegate.reset();
    for (int turn = 0; turn < 5; ++turn) {
        TestSupport::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Quitting must close the MQTT session and every connection to the primary speaker.
    ASSERT_TRUE(waitUntil([&] { return brokerDisconnects() > disconnectsBefore; }, 20s)) << broker->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return primary.openConnectionCount() == 0; }, 20s));

    delegate = std::make_unique<AppDelegate>(dependencies());
    // A sign-in is not expected here. If one appears, it is cancelled at once so launch() returns
    // and the checks below fail instead of hanging.
    QTimer::singleShot(0, [&] {
        if (auto* signIn = runningSignIn())
            signIn->cancel();
    });
    delegate->launch();
    ASSERT_EQ(terminations, 0);
    // The account and its window must exist as soon as launch() returns, restored without a
    // sign-in.
    ASSERT_TRUE(onlyWindowController());
    window = onlyWindowController()->window();
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(waitUntil([&] {
        return window->windowTitle() == QStringLiteral("+1 (201) 555-0123 | Production")
            && switcherTitles() == QStringList{QStringLiteral("Galley"), QStringLiteral("Living Room"), QStringLiteral("Studio")};
    }, 20s)) << window->windowTitle().toStdString() << " " << switcherTitles().join(u',').toStdString();
    // Living Room is again at index 1, after Galley.
    root()->toolbarSpacesView()->spacesPopupButton()->setCurrentIndex(1);
    root()->toolbarSpacesView()->spaceSelectionChanged();
    ASSERT_TRUE(waitUntil([&] { return connectionText() == QStringLiteral("Online"); }, 20s));
    saveScreenshot(window, QStringLiteral("5-relaunched"));

    // "Sign Out" in the account menu: the list empties and every connection closes.
    const int disconnectsBeforeSignOut = brokerDisconnects();
    // Sign Out is expected as the last action of the account menu, and its text is checked before
    // it is triggered.
    QAction* signOut = root()->toolbarAccountView()->accountActionsMenu()->actions().last();
    ASSERT_EQ(signOut->text(), QStringLiteral("Sign Out"));
    signOut->trigger();
    // The account list and the stored identifiers are empty right after the trigger. Closing the
    // connections is awaited below.
    EXPECT_TRUE(AccountManager::shared().accounts().isEmpty());
    EXPECT_TRUE(AccountIdentifierList::load().isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        return brokerDisconnects() > disconnectsBeforeSignOut && primary.openConnectionCount() == 0
            && secondary.openConnectionCount() == 0;
    }, 20s)) << broker->log().toStdString();
    // No account window may remain visible after sign-out.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<AccountWindow*>(widget) && widget->isVisible());
    // Signing out must not ask the application to quit.
    EXPECT_EQ(terminations, 0);
    // The delegate is destroyed while the fixture's cloud, broker and speakers still exist.
    delegate.reset();
}

} // namespace
