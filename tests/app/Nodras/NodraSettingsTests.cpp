// The speaker settings pane against fake speakers: what it shows of the speaker's
// record, and the calls the speaker receives for the height layer, the ping sound
// and the restart, failures included.

#include "Nodras/NodraPinger.h"
#include "Nodras/NodraRestartCoordination.h"
#include "Nodras/NodraSettingsViewController.h"
#include "Nodras/RestartProgressViewController.h"

#include "Session/Nodra/NodraSession.h"

#include "LogCapture.h"
#include "RoomFixtures.h"
#include "WidgetApplication.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace NodrasTests;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::FakeSpeaker;
using TestSupport::waitUntil;

namespace {

// Exercises the speaker settings pane against fake speakers whose answers are set per method and
// whose calls are recorded. SetUp puts two speakers in one room, and only the first is expected to
// connect. pane builds a controller for a serial and attaches the account. connectedPane also
// waits up to ten seconds for the session to connect and checks that ping and restart became
// enabled. Tests click the pane's controls or call its actions, then wait until the fake has
// recorded the expected calls and compare their methods and parameters. A last test checks when
// the restart progress indicator spins.
const bool widgetApplication = TestSupport::useWidgetApplication();
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// The load, each play and the unload in the ping test must all carry this path as the first
// element of the body.
const QString soundPath = u"/usr/lib/olvane/sounds/multi-nodra-orientation.wav"_s;

class NodraSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s, u"NDR0009"_s})},
                 {nodra(u"NDR0001"_s, 1, 0, u"192.0.2.10"_s, 0, u"Ostenvale-1.2.3-rc1"_s),
                  // An address routed nowhere: never connected.
                  nodra(u"NDR0009"_s, 0, 1, u"192.0.2.99"_s)});
    }
    std::unique_ptr<NodraSettingsViewController> pane(const QString& serial)
    {
        // The account is set after construction; a pane made without one, as in the last pane
        // test, has no session.
        auto made = std::make_unique<NodraSettingsViewController>(Serial(serial));
        made->setAccount(speakers.account);
        return made;
    }
    std::unique_ptr<NodraSettingsViewController> connectedPane()
    {
        auto made = pane(u"NDR0001"_s);
        // A helper that returns a value cannot use ASSERT in gtest, so these EXPECTs record a
        // failure and still hand back the pane.
        EXPECT_TRUE(waitUntil([&] { return made->nodraSession()->isConnected(); }, 10s));
        EXPECT_TRUE(made->pingButton()->isEnabled());
        EXPECT_TRUE(made->restartButton()->isEnabled());
        return made;
    }

    SpeakerAccount speakers;
};

TEST_F(NodraSettingsTest, ShowsTheSpeakersRecord)
{
    const auto shown = pane(u"NDR0001"_s);
    EXPECT_EQ(shown->serialNumberLabel()->text(), u"NDR0001"_s);

    struct Case {
        const char* name;
        std::optional<Storage::Nodra> record;
        bool switchOn;
        QString version; // what the label shows afterwards
        QString address;
    };
    // Rows run in order against the same pane, so an expected value can come from the row before.
    // An unparsable version keeps the previous development-build text, and a missing record keeps
    // it too while the address shows an en dash.
    const Case cases[] = {
        {"release with suffix", nodra(u"NDR0001"_s, 1, 0, u"192.0.2.10"_s, 0.5, u"Ostenvale-1.2.3-rc1"_s), true,
         u"1.2.3-rc1"_s, u"192.0.2.10"_s},
        {"release", nodra(u"NDR0001"_s, 1, 0, u"192.0.2.10"_s, 0, u"Ostenvale-1.2.3"_s), false, u"1.2.3"_s,
         u"192.0.2.10"_s},
        {"development build", nodra(u"NDR0001"_s, 1, 0, u"192.0.2.10"_s, -1, u"Marlquay42"_s), false,
         u"Marlquay42"_s, u"192.0.2.10"_s},
        {"unparsable version keeps the last", nodra(u"NDR0001"_s, 1, 0, std::nullopt, 2, u"Ostenvale-abc"_s), true,
         u"Marlquay42"_s, u"\u2013"_s},
        {"no record", std::nullopt, false, u"Marlquay42"_s, u"\u2013"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row replaces the whole model; the pane follows the change without being rebuilt.
        setModel(*speakers.account, {room(u"room-1"_s, u"Kitchen"_s, {u"NDR0001"_s})},
                 c.record ? QList<Storage::Nodra>{*c.record} : QList<Storage::Nodra>{});
        EXPECT_EQ(shown->heightLayerSwitch()->isChecked(), c.switchOn);
        EXPECT_EQ(shown->olvaneOSLabel()->text(), c.version);
        EXPECT_EQ(shown->ipAddressLabel()->text(), c.address);
    }
}

TEST_F(NodraSettingsTest, HeightLayerSwitchSendsTheNewLayer)
{
    // The fake answers OK to every height-layer request, so both clicks lead to recorded calls.
    speakers.first.setAnswer(u"nodra_set_height_layer"_s, FakeSpeaker::Answer::result("OK"));
    const auto shown = connectedPane();
    shown->heightLayerSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return speakers.first.calls(u"nodra_set_height_layer"_s).size() == 1; }));
    shown->heightLayerSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return speakers.first.calls(u"nodra_set_height_layer"_s).size() == 2; }));
    const auto calls = speakers.first.calls(u"nodra_set_height_layer"_s);
    // The first click sends layer 1 and the second sends 0, in that order.
    EXPECT_EQ(calls[0].params, (JSON::Value{{"height_layer", 1.0}}));
    EXPECT_EQ(calls[1].params, (JSON::Value{{"height_layer", 0.0}}));
    // The model, not the pane, sets the switch from the record.
    EXPECT_FALSE(shown->heightLayerSwitch()->isChecked());
    EXPECT_EQ(shown->heightLayer(), 0);
}

TEST_F(NodraSettingsTest, PingLoadsOncePlaysAfterTheLoadAndUnloadsWithThePane)
{
    // The load answers only when the test says so.
    speakers.first.setScript(u"call"_s, [](const FakeSpeaker::Call& call) {
        // Only a call whose method is Load is held back; any other method gets an empty reply
        // straight away.
        if (call.params.value("method", std::string()) == "Load")
            return FakeSpeaker::Answer::withheld();
        return emptyDBusReply(call);
    });
    auto shown = connectedPane();
    // Two pings before the load has answered must still send only one Load, which the single
    // withheld call confirms.
    shown->pingNodra();
    shown->pingNodra();
    ASSERT_TRUE(waitUntil([&] { return speakers.first.withheldCount() == 1; }));
    const NodraPinger* pinger = shown->pinger();
    ASSERT_TRUE(pinger);
    // Twenty turns of the event loop give any early play call the chance to show up before the
    // list is checked.
    for (int turn = 0; turn < 20; ++turn)
        TestSupport::processEvents();
    EXPECT_EQ(dbusMethods(speakers.first), QStringList{u"Load"_s}); // nothing plays before the load answered

    // Answering the load releases both queued pings, so the count reaches three: Load and two
    // PlayOneShot calls.
    speakers.first.answerWithheld(FakeSpeaker::Answer::result(
        JSON::Value{{"sender", ":1.9"}, {"signature", ""}, {"body", JSON::Value::array()}}));
    ASSERT_TRUE(waitUntil([&] { return dbusMethods(speakers.first).size() == 3; }));
    shown->pingNodra(); // after the load: at once
    ASSERT_TRUE(waitUntil([&] { return dbusMethods(speakers.first).size() == 4; }));
    // The same pinger is kept, so the third ping did not load again.
    EXPECT_EQ(shown->pinger(), pinger);

    // Destroying the pane sends Unload as the fifth call.
    shown.reset();
    ASSERT_TRUE(waitUntil([&] { return dbusMethods(speakers.first).size() == 5; }));
    EXPECT_EQ(dbusMethods(speakers.first),
              (QStringList{u"Load"_s, u"PlayOneShot"_s, u"PlayOneShot"_s, u"PlayOneShot"_s, u"Unload"_s}));
    const JSON::Value path = soundPath.toStdString();
    // Every call uses the same destination, path and interface. Plays have signature sd with the
    // path and 0.3; load and unload have signature s with the path alone.
    for (const auto& call : speakers.first.calls(u"call"_s)) {
        const std::string method = call.params.value("method", std::string());
        SCOPED_TRACE(method);
        EXPECT_EQ(call.params.value("destination", std::string()), "com.olvane.nodra.ZuPlayer");
        EXPECT_EQ(call.params.value("path", std::string()), "/com/olvane/nodra/ZuPlayer");
        EXPECT_EQ(call.params.value("interface", std::string()), "com.olvane.nodra.ZuPlayer");
        if (method == "PlayOneShot") {
            EXPECT_EQ(call.params.value("signature", std::string()), "sd");
            EXPECT_EQ(call.params.value("body", JSON::Value()), (JSON::Value::array({path, 0.3})));
        } else {
            EXPECT_EQ(call.params.value("signature", std::string()), "s");
            EXPECT_EQ(call.params.value("body", JSON::Value()), JSON::Value::array({path}));
        }
    }
}

TEST_F(NodraSettingsTest, RestartAsksTheFactoryResetService)
{
    const auto shown = connectedPane();
    shown->restartButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !speakers.first.calls(u"call"_s).isEmpty(); }));
    // The dash default makes a missing signature key fail the check; the signature must be present
    // and empty.
    const JSON::Value params = speakers.first.calls(u"call"_s).first().params;
    EXPECT_EQ(params.value("method", std::string()), "RebootNow");
    EXPECT_EQ(params.value("destination", std::string()), "com.olvane.nodra.FactoryReset");
    EXPECT_EQ(params.value("path", std::string()), "/com/olvane/nodra/FactoryResetProvider");
    EXPECT_EQ(params.value("interface", std::string()), "com.olvane.nodra.FactoryResetProvider");
    EXPECT_EQ(params.value("signature", std::string("-")), "");
}

TEST_F(NodraSettingsTest, FailedRestartAndHeightLayerAreLoggedAsErrors)
{
    TestSupport::LogCapture log(u"com.olvane.NodraSettingsViewController"_s);
    // Both requests fail in the fake with different codes, and each failure must produce its own
    // error entry with its own prefix.
    speakers.first.setAnswer(u"nodra_set_height_layer"_s, FakeSpeaker::Answer::error(-32000, u"busy"_s));
    speakers.first.setAnswer(u"call"_s, FakeSpeaker::Answer::error(-32001, u"no reboot now"_s));
    const auto shown = connectedPane();
    shown->heightLayerSwitch()->click();
    shown->restartNodra();
    // errors reads the log again on each call, so the wait sees entries logged after it started.
    const auto errors = [&] {
        QStringList messages;
        for (const auto& entry : log.entries()) {
            if (entry.level == Logging::Level::error)
                messages.append(entry.message);
        }
        return messages;
    };
    ASSERT_TRUE(waitUntil([&] { return errors().size() == 2; })) << errors().join(u'\n').toStdString();
    EXPECT_TRUE(errors().filter(u"Error setting height layer: "_s).size() == 1) << errors().join(u'\n').toStdString();
    EXPECT_TRUE(errors().filter(u"Error restarting nodra: "_s).size() == 1) << errors().join(u'\n').toStdString();
    EXPECT_TRUE(shown->heightLayerSwitch()->isChecked()); // the switch keeps the user's position
}

TEST_F(NodraSettingsTest, ButtonsFollowTheConnectionAndTheSwitchStaysEnabled)
{
    // The never-connected speaker leaves ping and restart disabled while the height switch stays
    // usable.
    const auto unreachable = pane(u"NDR0009"_s);
    EXPECT_FALSE(unreachable->pingButton()->isEnabled());
    EXPECT_FALSE(unreachable->restartButton()->isEnabled());
    EXPECT_TRUE(unreachable->heightLayerSwitch()->isEnabled());

    // Without an account there is no session: the actions do nothing.
    NodraSettingsViewController alone(Serial(u"NDR0001"_s));
    // Even without an account the serial is shown, and calling the actions or clicking the switch
    // leaves no pinger and no session behind.
    EXPECT_EQ(alone.serialNumberLabel()->text(), u"NDR0001"_s);
    alone.pingNodra();
    alone.restartNodra();
    alone.heightLayerSwitch()->click();
    EXPECT_FALSE(alone.pinger());
    EXPECT_FALSE(alone.nodraSession());
}

TEST(RestartProgressViewControllerTest, TheIndicatorAnimatesOnlyWhileShown)
{
    QWidget window;
    auto* progress = new RestartProgressViewController(&window);
    // A maximum of zero puts the bar in busy mode. It starts when the window is shown and stops
    // when the window, or the controller on its own, is hidden.
    const auto busy = [&] { return progress->progressIndicator()->maximum() == 0; };
    EXPECT_FALSE(busy()); // not yet shown

    window.show();
    EXPECT_TRUE(busy());
    EXPECT_TRUE(progress->isAnimating());

    // Hidden with its window, and by itself.
    window.hide();
    EXPECT_FALSE(busy());
    window.show();
    EXPECT_TRUE(busy());
    progress->hide();
    EXPECT_FALSE(busy());
    EXPECT_FALSE(progress->isAnimating());
}

} // namespace
