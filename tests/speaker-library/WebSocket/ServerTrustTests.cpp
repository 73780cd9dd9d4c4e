/*
 * Checks ServerTrust, which judges a server's presented certificate chain against a list of anchor
 * certificates or against the system roots, and the AnchoredTrust challenge handler built on it.
 * The test authorities are created once and shared: a root and an intermediate on each of two
 * sides. The table cases cover leaf purpose, validity dates, a withheld intermediate, several
 * anchors and an intermediate used as the anchor. They also check that a failure text is filled in
 * exactly when a chain is refused. Another test judges the same objects against changing anchors
 * on two threads at once.
 */
#include "WebSocket/AnchoredTrust.h"
#include "WebSocket/ServerTrust.h"

#include "TestCertificates.h"
#include "TestSupport.h"

#include <atomic>
#include <thread>

using namespace TestSupport;

namespace {

struct Authorities {
    TestCertificateAuthority anchor { QStringLiteral("Anchor Root") };
    TestCertificateAuthority other { QStringLiteral("Other Root") };
    // Declared after anchor, so anchor is fully built before it issues the intermediate;
    // reordering these members would use it before construction.
    TestCertificateAuthority intermediate = anchor.issueIntermediate(QStringLiteral("Anchor Issuing"));
    TestCertificateAuthority otherIntermediate = other.issueIntermediate(QStringLiteral("Other Issuing"));
};

Authorities& authorities()
{
    // Built once on first use and shared by every test in this file.
    static Authorities instance;
    return instance;
}

} // namespace

TEST(ServerTrust, AcceptsOnlyChainsEndingInTheAnchors)
{
    Authorities& a = authorities();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One identity is used twice: once with its full chain and once with only its leaf.
    const TestIdentity viaIntermediate = a.intermediate.issueServerIdentity();

    struct Case {
        const char* name;
        QList<QSslCertificate> chain;
        QList<QSslCertificate> anchors;
        bool accepted;
    };
    // Each case gives the chain the server presents, the anchors passed to evaluate and the
    // expected verdict. The leaf must list serverAuth among its purposes and be within its
    // validity dates. A leaf presented without its intermediate passes only when that intermediate
    // is itself an anchor.
    const Case cases[] = {
        { "signed by the anchor", a.anchor.issueServerIdentity().chain(), { a.anchor.certificate() }, true },
        { "one of several anchors", a.anchor.issueServerIdentity().chain(),
          { a.other.certificate(), a.anchor.certificate() }, true },
        { "signed by another authority", a.other.issueServerIdentity().chain(),
          { a.anchor.certificate() }, false },
        { "through an intermediate", viaIntermediate.chain(), { a.anchor.certificate() }, true },
        { "intermediate withheld", { viaIntermediate.certificate }, { a.anchor.certificate() }, false },
        // What the server presents beyond its own certificate never becomes an anchor.
        { "another authority's leaf with its own intermediate",
          a.otherIntermediate.issueServerIdentity().chain(), { a.anchor.certificate() }, false },
        { "leaf for client authentication only",
          a.anchor.issueServerIdentity(QStringLiteral("client"), {}, "clientAuth").chain(),
          { a.anchor.certificate() }, false },
        { "leaf for code signing only",
          a.anchor.issueServerIdentity(QStringLiteral("signer"), {}, "codeSigning").chain(),
          { a.anchor.certificate() }, false },
        { "leaf for server and client",
          a.anchor.issueServerIdentity(QStringLiteral("both"), {}, "serverAuth,clientAuth").chain(),
          { a.anchor.certificate() }, true },
        { "an intermediate as the anchor", { viaIntermediate.certificate },
          { a.intermediate.certificate() }, true },
        { "expired", a.anchor.issueServerIdentity(QStringLiteral("old"), { now.addDays(-30), now.addDays(-1) }).chain(),
          { a.anchor.certificate() }, false },
        { "not yet valid", a.anchor.issueServerIdentity(QStringLiteral("new"), { now.addDays(1), now.addDays(30) }).chain(),
          { a.anchor.certificate() }, false },
        { "no certificate", {}, { a.anchor.certificate() }, false },
        { "no anchors", a.anchor.issueServerIdentity().chain(), {}, false },
    };
    for (const Case& c : cases) {
        // The host name is never compared: the certificates name 127.0.0.1.
        const ServerTrust trust(c.chain, QStringLiteral("192.0.2.7"));
        QString failure;
        EXPECT_EQ(trust.evaluate(c.anchors, &failure), c.accepted) << c.name;
        // A failure text must be set on every refusal and left empty on every acceptance.
        EXPECT_EQ(failure.isEmpty(), c.accepted) << c.name << ": " << failure.toStdString();
    }
}

TEST(ServerTrust, EachVerdictFollowsTheAnchorsOfItsOwnCall)
{
    // Anchor sets that change from call to call, also on several threads at once:
    // no call is judged against the anchors of another.
    Authorities& a = authorities();
    const ServerTrust anchored(a.anchor.issueServerIdentity().chain(), QStringLiteral("192.0.2.7"));
    const ServerTrust otherwise(a.other.issueServerIdentity().chain(), QStringLiteral("192.0.2.7"));
    const QList<QSslCertificate> anchorOnly { a.anchor.certificate() };
    const QList<QSslCertificate> otherOnly { a.other.certificate() };
    const QList<QSslCertificate> both { a.other.certificate(), a.anchor.certificate() };
    std::atomic<int> wrong { 0 };
    // Five checks per round; each adds 1 to wrong when a verdict differs from the one its own
    // anchors call for.
    const auto judge = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            wrong += anchored.evaluate(anchorOnly) ? 0 : 1;
            wrong += anchored.evaluate(otherOnly) ? 1 : 0;
            wrong += otherwise.evaluate(anchorOnly) ? 1 : 0;
            wrong += otherwise.evaluate(both) ? 0 : 1;
            // An empty anchor list refuses even the anchored chain.
            wrong += anchored.evaluate({}) ? 1 : 0;
        }
    };
    judge(1);
    EXPECT_EQ(wrong.load(), 0);
    // Two threads run 50 rounds each at the same time over the same const ServerTrust objects.
    std::thread first(judge, 50), second(judge, 50);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ServerTrust, SystemRootsDoNotKnowTheTestAuthority)
{
    const ServerTrust trust(authorities().anchor.issueServerIdentity().chain(),
                            QStringLiteral("127.0.0.1"));
    QString failure;
    // The test authority is not among the system roots, so the chain is refused and a reason is
    // given.
    EXPECT_FALSE(trust.evaluateWithSystemRoots(&failure));
    EXPECT_FALSE(failure.isEmpty());
}

TEST(AnchoredTrust, AnswersUseCredentialOrCancel)
{
    Authorities& a = authorities();
    // The completion count is checked after handler returns, so the handler must answer
    // synchronously, and exactly once.
    const auto handler = AnchoredTrust::challengeHandler({ a.anchor.certificate() });
    for (const bool anchored : { true, false }) {
        AuthenticationChallenge challenge;
        challenge.host = QStringLiteral("127.0.0.1");
        challenge.port = 8765;
        challenge.serverTrust = ServerTrust(
            (anchored ? a.anchor : a.other).issueServerIdentity().chain(), challenge.host);
        int calls = 0;
        handler(challenge, [&](AuthenticationChallenge::Disposition disposition,
                               std::optional<AuthenticationChallenge::Credential> credential) {
            ++calls;
            if (anchored) {
                EXPECT_EQ(disposition, AuthenticationChallenge::Disposition::useCredential);
                ASSERT_TRUE(credential);
                // The credential carries the very ServerTrust that came with the challenge.
                EXPECT_EQ(credential->serverTrust, challenge.serverTrust);
            } else {
                EXPECT_EQ(disposition,
                          AuthenticationChallenge::Disposition::cancelAuthenticationChallenge);
                EXPECT_FALSE(credential);
            }
        });
        EXPECT_EQ(calls, 1);
    }
}
