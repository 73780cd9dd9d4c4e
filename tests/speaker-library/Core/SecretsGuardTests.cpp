// The secrets guard of the harness, seen from outside: this program runs itself with
// one probe test at a time and reads the outcome. The probes exist only in that run.

#include "FakeCloud.h"
#include "FakeKeychain.h"
#include "MosquittoBroker.h"
#include "SecretsGuard.h"
#include "TestSupport.h"

#include "logging/FileOutputHandler.h"
#include "logging/LoggingManager.h"

#include <QProcess>

#include <functional>

using namespace TestSupport;

namespace {

// Set only in the child run started below; its presence alone decides whether the probes get
// registered.
constexpr const char* probeVariable = "NODRA_SECRETS_GUARD_PROBE";

Logging::Logger probeLogger()
{
    return LoggingManager::shared().logger(QStringLiteral("com.olvane.tests.SecretsGuardProbe"));
}

// Wraps any function as a gtest Test, so probes can be registered at run time rather than through
// the TEST macro.
class Probe : public testing::Test {
public:
    explicit Probe(std::function<void()> body) : m_body(std::move(body)) {}
    void TestBody() override { m_body(); }

private:
    std::function<void()> m_body;
};

void registerProbe(const char* name, std::function<void()> body)
{
    // The factory makes a new Probe holding a copy of the body each time gtest runs the test; null
    // fixture type and value parameters mark a plain test.
    testing::RegisterTest("SecretsGuardProbe", name, nullptr, nullptr, __FILE__, __LINE__,
                          [body]() -> testing::Test* { return new Probe(body); });
}

// Runs during static initialization, before gtest starts running tests, which RegisterTest
// requires. It is true only in the child, where the variable is set.
const bool probesRegistered = [] {
    if (!qEnvironmentVariableIsSet(probeVariable))
        return false;
    registerProbe("AccessTokenInATraceLine", [] {
        FakeCloud cloud;
        NLOG_TRACE(probeLogger(), QStringLiteral("token ")
                                      + QString::fromLatin1(FakeCloud::accessToken(QStringLiteral("u"), 1)));
    });
    registerProbe("BrokerPasswordInAnErrorLineAfterTheBrokerWent", [] {
        // The broker is destroyed before the line is logged, so the guard must still recognize its
        // password afterwards.
        QString password;
        {
            MosquittoBroker broker;
            password = broker.publisherPassword();
        }
        NLOG_ERROR(probeLogger(), QStringLiteral("password ") + password);
    });
    registerProbe("KeychainTestWritesABondingTokenToALogFile", [] {
        ScopedKeychain keychain;
        TempDir folder;
        const auto writer = Logging::FileOutputHandler::create(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("Logs/app.log"))), 1 << 20, 2);
        ASSERT_TRUE(writer);
        writer->write(QByteArray("bonding ") + FakeCloud::bondingToken + '\n');
        // Makes sure the line is in the file before the probe body returns.
        writer->waitForPendingWrites();
    });
    registerProbe("CleanLinesBesideTheFixtures", [] {
        FakeCloud cloud;
        ScopedKeychain keychain;
        // Logs only a placeholder while both fixtures are alive; this probe must pass.
        NLOG_TRACE(probeLogger(), QStringLiteral("token <redacted>"));
    });
    return true;
}();

// finished stays false and exitCode stays -1 unless the child finishes.
struct ProbeRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// All probes in one child run: one start of this program is all the work there is.
// The bound only stops a hung child; a loaded machine stays far inside it.
ProbeRun runProbes()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // Merges stdout and stderr into one stream, so gtest markers and guard messages appear in
    // order for probeOutput.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SecretsGuardProbe.*")});
    // 300,000 ms is five minutes; an abnormal exit such as a crash also counts as not finished.
    const bool finished = process.waitForFinished(300'000) && process.exitStatus() == QProcess::NormalExit;
    if (!finished)
        TestSupport::stopProcess(process);
    return {finished, process.exitCode(), QString::fromUtf8(process.readAll())};
}

// The probe's own part of the output, from its start to its verdict; empty when the
// probe did not run or has no verdict.
QString probeOutput(const QString& output, const char* probe, bool fails)
{
    const QString name = QStringLiteral("SecretsGuardProbe.") + QString::fromLatin1(probe);
    // The trailing newline keeps a name that is a prefix of another from matching that other
    // test's RUN line.
    const qsizetype start = output.indexOf(QStringLiteral("[ RUN      ] ") + name + u'\n');
    if (start < 0)
        return {};
    // gtest prints " (" and the elapsed time after the name, so a verdict of the other kind is not
    // found and the result is empty.
    const QString verdict = (fails ? QStringLiteral("[  FAILED  ] ") : QStringLiteral("[       OK ] ")) + name
        + QStringLiteral(" (");
    // Searching from start skips verdict lines printed before this probe ran.
    const qsizetype end = output.indexOf(verdict, start);
    if (end < 0)
        return {};
    return output.mid(start, end + verdict.size() - start);
}

} // namespace

TEST(SecretsGuard, FailsTheTestWhoseLogHoldsAFixturesSecret)
{
    // Inside the child, probesRegistered is true, so this test never starts another child from
    // there.
    if (probesRegistered)
        GTEST_SKIP() << "inside a probe run";
    const struct {
        const char* probe;
        bool fails;
    } rows[] = {
        {"AccessTokenInATraceLine", true},
        {"BrokerPasswordInAnErrorLineAfterTheBrokerWent", true},
        {"KeychainTestWritesABondingTokenToALogFile", true},
        {"CleanLinesBesideTheFixtures", false},
    };
    const ProbeRun run = runProbes();
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    // A non-zero exit is expected because three probes fail.
    EXPECT_NE(run.exitCode, 0) << run.output.toStdString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.probe);
        // Reported with the test itself, not after the run.
        const QString own = probeOutput(run.output, row.probe, row.fails);
        ASSERT_FALSE(own.isEmpty()) << run.output.toStdString();
        // This text has to match the guard's failure message exactly.
        EXPECT_EQ(own.contains(QStringLiteral("A log line holds a secret of the test peers")), row.fails)
            << own.toStdString();
    }
}

TEST(SecretsGuard, FixturesSecretsCarryTheMarker)
{
    const QString marker = QString::fromLatin1(secretMarker);
    FakeCloud cloud;
    MosquittoBroker broker;
    const nlohmann::json tokens = FakeCloud::tokensDocument();
    // Each secret the fixtures hand out, including one made by markedSecret, must contain
    // secretMarker.
    for (const QString& secret :
         {QString::fromStdString(tokens["access_token"].get<std::string>()),
          QString::fromStdString(tokens["refresh_token"].get<std::string>()),
          QString::fromStdString(FakeCloud::sessionDocument()["access_token"].get<std::string>()),
          QString::fromLatin1(FakeCloud::verificationCode), QString::fromLatin1(FakeCloud::bondingToken),
          QString::fromLatin1(FakeCloud::bondingTokenExecuted), broker.publisherPassword(),
          markedSecret(QStringLiteral("own"))})
        EXPECT_TRUE(secret.contains(marker)) << secret.toStdString();
}
