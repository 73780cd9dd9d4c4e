/*
 * Tests the speaker session's trust check against fake speakers over TLS. A table of cases drives
 * a whole session through the harness network. Each case either connects with "Trust looks good"
 * and no warnings, or is closed exactly once with one error line, a "rejecting challenge" warning
 * and a single 1 ms retry. The other tests call the trust helpers directly: they read the anchor
 * certificates from disk on each call, match the serial number exactly, and show how
 * challengeBridge answers a hook that succeeds, throws, or meets a challenge without a chain.
 */
#include "Session/Nodra/NodraSessionTrust.h"

#include "SessionHarness.h"
#include "TrustedOtherwise.h"

#include <QFile>

using namespace SessionTest;
using namespace TestSupport;

namespace {

using Disposition = AuthenticationChallenge::Disposition;

// Built on first use and then shared by every case. It is a root that is not among the speaker
// anchors, so a leaf it issues can only pass if process-wide trust were consulted.
const TestCertificateAuthority& otherRoot()
{
    static const TestCertificateAuthority authority(u"Other Root"_s);
    return authority;
}

// Keeps the messages whose level is the given one or ranked above it, in logged order. With
// warning as the threshold it gathers the error line and the warning that a refusal produces.
QStringList linesAtOrAbove(const LogCapture& log, Logging::Level level)
{
    QStringList lines;
    for (const LogEntry& entry : log.entries()) {
        if (entry.level >= level)
            lines << entry.message;
    }
    return lines;
}

} // namespace

// Each case builds its own anchors, speaker and harness, so file damage or process trust from one
// case cannot leak into the next.
TEST(NodraSessionTrust, ASpeakerIsTrustedOnlyThroughTheAnchorsAndItsOwnSerialNumber)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* name;
        std::function<TestIdentity(const TestSpeakerAnchors&)> identity;
        std::function<void(const TestSpeakerAnchors&)> changeAnchors;
        bool trustedOtherwise;
        QString refusal; // the error line, or its beginning; empty: accepted
    };
    // A refusal is matched as a prefix of the error line. "Error evaluating trust: " therefore
    // accepts whatever reason follows, while the other entries give the full text or its fixed
    // beginning.
    const Case cases[] = {
        { "development anchor, serial as common name",
          [](const TestSpeakerAnchors& a) { return a.issueSpeakerIdentity(serial, u"NodraDev2"_s); }, {}, false, {} },
        { "production anchor, serial as alternative name",
          [](const TestSpeakerAnchors& a) {
              return a.issueSpeakerIdentity(serial, u"NodraProd3"_s, TestSpeakerAnchors::SerialPlace::alternativeName);
          },
          {}, false, {} },
        { "authority the process trusts otherwise",
          [](const TestSpeakerAnchors&) { return otherRoot().issueServerIdentity(serial); }, {}, true,
          u"Error evaluating trust: "_s },
        { "leaf naming another speaker",
          [](const TestSpeakerAnchors& a) { return a.issueSpeakerIdentity(u"NDR0002"_s, u"NodraDev1"_s); }, {}, false,
          u"Rejecting challenge because the certificate does not name nodra NDR0001"_s },
        { "expired leaf",
          [now](const TestSpeakerAnchors& a) {
              // The validity window runs from 30 days ago to 1 day ago, so the leaf expired
              // yesterday and only the expiry check can refuse it.
              return a.issueSpeakerIdentity(serial, u"NodraDev1"_s, TestSpeakerAnchors::SerialPlace::commonName,
                                            { now.addDays(-30), now.addDays(-1) });
          },
          {}, false, u"Error evaluating trust: certificate has expired"_s },
        { "an anchor file missing",
          [](const TestSpeakerAnchors& a) { return a.issueSpeakerIdentity(serial, u"NodraDev1"_s); },
          [](const TestSpeakerAnchors& a) { a.removeAnchorFile(u"NodraProd2"_s); }, false,
          u"Unable to load nodra certificates"_s },
        { "an anchor file that is no certificate",
          [](const TestSpeakerAnchors& a) { return a.issueSpeakerIdentity(serial, u"NodraDev1"_s); },
          [](const TestSpeakerAnchors& a) { a.damageAnchorFile(u"NodraDev3"_s); }, false,
          u"Unable to load nodra certificates"_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set is needed because changeAnchors removes or overwrites files inside it.
        TestSpeakerAnchors anchors;
        // Held until the end of the iteration, so the other root is trusted by the process for the
        // whole connection attempt.
        std::optional<TrustedOtherwise> machineTrust;
        if (c.trustedOtherwise)
            machineTrust.emplace(otherRoot().certificate());
        // The identity is issued before the anchors are changed, so the leaf itself is sound and
        // only the anchor files differ.
        FakeSpeaker speaker(c.identity(anchors));
        if (c.changeAnchors)
            c.changeAnchors(anchors);
        Harness h(anchors);
        h.network.route(u"192.0.2.10"_s, speaker);
        int closes = 0;
        NodraSession::Configuration configuration = h.configuration();
        // Counts close callbacks; a refused case waits for exactly one.
        configuration.closedCallback = Core::Customizable<NodraSession::Configuration::ClosedCallback>::value(
            [&](NodraSession::SerialNumber, std::exception_ptr) { ++closes; });
        // The address is sent on the record before the session exists, so the session finds it as
        // soon as it is created.
        h.deliver(u"192.0.2.10"_s);
        const auto session = h.makeSession(configuration);

        if (c.refusal.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return session->isConnected(); }));
            EXPECT_TRUE(h.logLines().contains(u"Trust looks good"_s));
            EXPECT_TRUE(linesAtOrAbove(h.log, Logging::Level::warning).isEmpty());
            // An accepted case has nothing more to check, so the refusal checks below are skipped.
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
        EXPECT_FALSE(session->isConnected());
        // The refusal happens during the handshake, so the fake speaker never counts a connection.
        EXPECT_EQ(speaker.connectionCount(), 0);
        // One error line from the step that refused, then the warning.
        const QStringList lines = linesAtOrAbove(h.log, Logging::Level::warning);
        // On failure the captured lines are joined with " | " so all of them show in the output.
        ASSERT_EQ(lines.size(), 2) << lines.join(u" | "_s).toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.refusal)) << lines[0].toStdString();
        EXPECT_EQ(lines[1], u"rejecting challenge"_s);
        // Refused like any failed attempt: retried.
        EXPECT_EQ(retryDelays(h.sleeps), QList<std::chrono::milliseconds> { 1ms });
    }
}

// Shows the anchors come from the files as they are when each challenge arrives, not from a copy
// kept since the session started.
TEST(NodraSessionTrust, AnchorsAreReadAfreshForEveryChallenge)
{
    TestSpeakerAnchors anchors;
    const auto loaded = NodraSessionTrust::loadAnchorCertificates(anchors.bundle());
    ASSERT_TRUE(loaded);
    // Six anchors, in the order of nodraCertificateNames, each equal to the certificate the test
    // anchors hold under that name.
    ASSERT_EQ(loaded->size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(loaded->at(i), anchors.anchor(NodraSessionTrust::nodraCertificateNames().at(i)).certificate());

    FakeSpeaker speaker(anchors, serial);
    Harness h(anchors);
    h.network.route(u"192.0.2.10"_s, speaker);
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->isConnected(); }));

    // Taken away while connected: the next challenge finds it missing.
    anchors.removeAnchorFile(u"NodraProd1"_s);
    // One missing file is enough to make the whole load fail.
    EXPECT_FALSE(NodraSessionTrust::loadAnchorCertificates(anchors.bundle()));
    speaker.dropAll();
    // Waits until the session has asked for two sleeps before any is released.
    ASSERT_TRUE(waitUntil([&] { return h.sleeps.pendingCount() == 2; }));
    // Cleared so the lines checked below come only from the new attempt.
    h.log.clear();
    // Releasing the sleeps lets the reconnect run and meet the missing anchor.
    h.sleeps.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return h.logLines().contains(u"rejecting challenge"_s); }));
    EXPECT_TRUE(h.logLines().contains(u"Unable to load nodra certificates"_s));
    EXPECT_FALSE(session->isConnected());
}

// Overwrites a single anchor file in place and loads again, with no cache in between.
TEST(NodraSessionTrust, AnchorFilesCountAsTheyAreNow)
{
    TestSpeakerAnchors anchors;
    // The path of NodraProd1's der file inside the certificate subdirectory; the optional is
    // dereferenced without a check.
    const QString path = *anchors.bundle().path(u"NodraProd1"_s, u"der"_s, NodraSessionTrust::certificateSubdirectory());
    const auto overwrite = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // Another anchor's bytes under this name: that certificate, not the one read before.
    ASSERT_TRUE(NodraSessionTrust::loadAnchorCertificates(anchors.bundle()));
    overwrite(anchors.anchor(u"NodraDev1"_s).certificate().toDer());
    const auto swapped = NodraSessionTrust::loadAnchorCertificates(anchors.bundle());
    ASSERT_TRUE(swapped);
    // Slot 0 is filled from NodraProd1's file, so it now holds NodraDev1's certificate because
    // those bytes were written there.
    EXPECT_EQ(swapped->at(0), anchors.anchor(u"NodraDev1"_s).certificate());
    // An empty file is no certificate, so the load fails as a whole.
    overwrite({});
    EXPECT_FALSE(NodraSessionTrust::loadAnchorCertificates(anchors.bundle()));
}

TEST(NodraSessionTrust, TheLeafMustNameTheSerialNumberExactly)
{
    const TestSpeakerAnchors& anchors = sharedAnchors();
    const QSslCertificate asCommonName = anchors.issueSpeakerIdentity(u"NDR0001"_s).certificate;
    const QSslCertificate asAlternativeName =
        anchors.issueSpeakerIdentity(u"NDR0001"_s, u"NodraDev1"_s, TestSpeakerAnchors::SerialPlace::alternativeName)
            .certificate;
    struct Case {
        const char* name;
        QSslCertificate certificate;
        QString serialNumber;
        bool named;
    };
    // Only an identical string matches. A prefix, a longer string, other letter case, an empty
    // serial, and the address held as an alternative name all fail.
    const Case cases[] = {
        { "common name", asCommonName, u"NDR0001"_s, true },
        { "alternative name", asAlternativeName, u"NDR0001"_s, true },
        { "another serial", asCommonName, u"NDR0002"_s, false },
        { "a longer serial", asCommonName, u"NDR00012"_s, false },
        { "a shorter serial", asCommonName, u"NDR000"_s, false },
        { "other case", asCommonName, u"ndr0001"_s, false },
        { "empty serial", asCommonName, QString(), false },
        // The address alternative name is no serial number.
        { "the address", asCommonName, u"127.0.0.1"_s, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodraSessionTrust::namesSerialNumber(c.certificate, NodraSession::SerialNumber(c.serialNumber)),
                  c.named)
            << c.name;
}

// Calls the bridge directly, with no session, to see how many answers each hook produces and what
// they carry.
TEST(NodraSessionTrust, TheBridgeAnswersEveryChallengeOnceAndCancelsWhenTheHookFails)
{
    LogCapture log(label);
    AuthenticationChallenge challenge;
    challenge.host = u"192.0.2.10"_s;
    challenge.port = 8765;
    // The trust is built from the chain of a valid speaker leaf for the serial, so only the hook
    // decides the answer.
    challenge.serverTrust = ServerTrust(sharedAnchors().issueSpeakerIdentity(serial).chain(), challenge.host);

    struct Answer {
        Disposition disposition;
        bool hasCredential;
    };
    // Waits up to 2 s for the first answer, then processes events so that a late second answer
    // would also be recorded before the list is returned.
    const auto bridgeAnswers = [&](NodraSessionConfiguration::HandleAuthChallenge hook) {
        QList<Answer> answers;
        NodraSessionTrust::challengeBridge(std::move(hook), NodraSession::SerialNumber(serial))(
            challenge, [&](Disposition disposition, std::optional<AuthenticationChallenge::Credential> credential) {
                answers.append({ disposition, credential.has_value() });
            });
        waitUntil([&] { return !answers.isEmpty(); }, 2s);
        processEvents();
        return answers;
    };

    QStringList seen;
    const QList<Answer> accepted = bridgeAnswers(
        [&](NodraSession::SerialNumber serialNumber, AuthenticationChallenge received) -> QCoro::Task<NodraSessionConfiguration::ChallengeAnswer> {
            // Records what the hook was given: the serial passed to the bridge and the challenge's
            // host.
            seen << serialNumber.rawValue() << received.host;
            co_return NodraSessionConfiguration::ChallengeAnswer(
                Disposition::useCredential, AuthenticationChallenge::Credential { received.serverTrust });
        });
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted[0].disposition, Disposition::useCredential);
    EXPECT_TRUE(accepted[0].hasCredential);
    EXPECT_EQ(seen, (QStringList { serial, u"192.0.2.10"_s }));

    const QList<Answer> failed = bridgeAnswers(
        [](NodraSession::SerialNumber, AuthenticationChallenge) -> QCoro::Task<NodraSessionConfiguration::ChallengeAnswer> {
            // The throw comes first, and the co_return only makes the lambda a coroutine. The
            // exception therefore surfaces when the bridge awaits the task.
            throw std::runtime_error("no answer");
            co_return NodraSessionConfiguration::ChallengeAnswer(Disposition::useCredential, std::nullopt);
        });
    ASSERT_EQ(failed.size(), 1);
    // A failing hook becomes a cancel with no credential, and the exception's message is logged
    // after "Error handling auth: ".
    EXPECT_EQ(failed[0].disposition, Disposition::cancelAuthenticationChallenge);
    EXPECT_FALSE(failed[0].hasCredential);
    EXPECT_EQ(log.messages(), QStringList { u"Error handling auth: no answer"_s });

    // The built-in hook refuses a challenge without a chain.
    log.clear();
    // A trust with an empty chain for the same host.
    challenge.serverTrust = ServerTrust({}, challenge.host);
    const QList<Answer> empty = bridgeAnswers(NodraSessionTrust::defaultChallengeHandler(sharedAnchors().bundle()));
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty[0].disposition, Disposition::cancelAuthenticationChallenge);
    // The first captured line is left unchecked; the two lines after it give the refusal's reason
    // and then the warning.
    EXPECT_EQ(log.messages().mid(1), (QStringList { u"Rejecting challenge because of missing server trust"_s,
                                                    u"rejecting challenge"_s }));
}
