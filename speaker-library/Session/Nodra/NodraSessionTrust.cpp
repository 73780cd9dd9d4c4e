/*
 * Answers a speaker connection's TLS server-trust challenge. challengeBridge wraps a hook as the
 * WebSocket's handler and runs each challenge in a detached answerChallenge task, which turns a
 * failing hook into a cancel. The built-in hook goes through handleChallenge to
 * credentialForChallenge. That reads the six anchors from the bundle with readSmallFile and
 * certificateFromDer, checks the chain against them on the thread pool through evaluateTrust, and
 * then checks that the leaf names the serial number. The only state kept between challenges is
 * certificateFromDer's parse cache, keyed by file bytes.
 */
#include "Session/Nodra/NodraSessionTrust.h"

#include "Core/CallbackBridge.h"
#include "Core/DetachedTask.h"
#include "Session/Nodra/NodraSessionLogger.h"

#include <QFile>
#include <QHash>
#include <QThreadPool>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Disposition = AuthenticationChallenge::Disposition;
using ChallengeAnswer = NodraSessionConfiguration::ChallengeAnswer;
using Level = Logging::Level;

// With an empty chain the leaf shows "none", so no first certificate is read; otherwise its common
// names are joined with commas.
QString describe(const AuthenticationChallenge& challenge)
{
    const QList<QSslCertificate>& chain = challenge.serverTrust.certificateChain();
    const QString leaf = chain.isEmpty()
        ? QStringLiteral("none")
        : chain.first().subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    return QStringLiteral("AuthenticationChallenge(host: %1, port: %2, certificates: %3, leaf: %4)")
        .arg(challenge.host)
        .arg(challenge.port)
        .arg(chain.size())
        .arg(leaf);
}

QCoro::Task<void> answerChallenge(NodraSessionConfiguration::HandleAuthChallenge hook,
                                  NodraSessionConfiguration::SerialNumber serialNumber,
                                  AuthenticationChallenge challenge, AuthenticationChallenge::Completion completion)
{
    std::optional<ChallengeAnswer> answer;
    try {
        // Any exception from the hook or its task is caught and logged, and answer stays empty.
        answer.emplace(co_await hook(std::move(serialNumber), std::move(challenge)));
    } catch (...) {
        NLOG_AT(nodraSessionLogger(), Level::error, "handleAuthChallenge",
                QStringLiteral("Error handling auth: ") + Core::describe(std::current_exception()));
    }
    // One completion call per challenge: the hook's disposition and credential, or a cancel when
    // the hook failed.
    if (answer)
        completion(answer->first, std::move(answer->second));
    else
        completion(Disposition::cancelAuthenticationChallenge, std::nullopt);
}

QCoro::Task<ChallengeAnswer> handleChallenge(ResourceBundle anchorBundle,
                                             NodraSessionConfiguration::SerialNumber serialNumber,
                                             AuthenticationChallenge challenge)
{
    NLOG_AT(nodraSessionLogger(), Level::debug, "handleAuthChallenge",
            QStringLiteral("Received challenge: ") + describe(challenge));
    std::optional<AuthenticationChallenge::Credential> credential = co_await NodraSessionTrust::credentialForChallenge(
        std::move(challenge), std::move(serialNumber), std::move(anchorBundle));
    if (credential)
        co_return ChallengeAnswer(Disposition::useCredential, std::move(credential));
    NLOG_AT(nodraSessionLogger(), Level::warning, "handleAuthChallenge", QStringLiteral("rejecting challenge"));
    co_return ChallengeAnswer(Disposition::cancelAuthenticationChallenge, std::nullopt);
}

// The certificate of DER bytes, parsed once per distinct bytes: the files are read
// for every challenge, and a changed, missing or damaged file counts at once, but
// bytes read before are not parsed again (OpenSSL 3 makes that costly).
QSslCertificate certificateFromDer(const QByteArray& der)
{
    // Shared by every thread that answers a challenge; the lock guards only the map, never the
    // parsing.
    static std::mutex mutex;
    static QHash<QByteArray, QSslCertificate> parsed;
    {
        std::lock_guard lock(mutex);
        // Keyed by the whole DER bytes, so a file whose contents change gets a new entry and is
        // parsed afresh.
        if (const auto found = parsed.constFind(der); found != parsed.cend())
            return *found;
    }
    // Parsed outside the lock so that concurrent challenges do not queue behind one parse; two
    // threads may parse the same bytes and store equal values.
    QSslCertificate certificate(der, QSsl::Der);
    std::lock_guard lock(mutex);
    // A crude bound: at 64 entries the whole map is emptied before the next insert, instead of
    // evicting one entry.
    if (parsed.size() >= 64)
        parsed.clear();
    parsed.insert(der, certificate);
    return certificate;
}

// The whole of a small regular file, or nothing. Read afresh for every challenge,
// so with the fewest system calls: no buffering, no second look at its metadata.
std::optional<QByteArray> readSmallFile(const QString& path)
{
    constexpr qint64 largest = 64 * 1024; // an anchor is a few hundred bytes
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= largest) {
        // One byte more than the reported size, so that growth shows. For st_size 800, reading 800
        // bytes and then end-of-file (count 0) returns those 800. An 801st byte fills the buffer
        // and ends the loop with bytes unset, so nothing is returned.
        QByteArray read(qsizetype(status.st_size) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < read.size()) {
            const ssize_t count = ::read(descriptor, read.data() + filled, size_t(read.size() - filled));
            if (count < 0 && errno == EINTR)
                continue;
            // A read error (count below 0, not EINTR) leaves bytes empty, so a partly read file is
            // never returned.
            if (count <= 0) {
                if (count == 0)
                    bytes = read.left(filled);
                break;
            }
            filled += count;
        }
    }
    ::close(descriptor);
    return bytes;
}

} // namespace

QStringList NodraSessionTrust::nodraCertificateNames()
{
    return { QStringLiteral("NodraProd1"), QStringLiteral("NodraProd2"), QStringLiteral("NodraProd3"),
             QStringLiteral("NodraDev1"),  QStringLiteral("NodraDev2"),  QStringLiteral("NodraDev3") };
}

QString NodraSessionTrust::certificateSubdirectory()
{
    return QStringLiteral("Nodra Certificates");
}

AuthenticationChallenge::Handler NodraSessionTrust::challengeBridge(NodraSessionConfiguration::HandleAuthChallenge hook,
                                                                    SerialNumber serialNumber)
{
    // The serial number is bound here, so each connection attempt's handler only offers its own
    // speaker's serial to the hook.
    return [hook = std::move(hook), serialNumber = std::move(serialNumber)](
               const AuthenticationChallenge& challenge, AuthenticationChallenge::Completion completion) {
        // The task holds its own copy of the hook until the answer is given.
        Core::runDetached(answerChallenge(hook, serialNumber, challenge, std::move(completion)), {});
    };
}

NodraSessionConfiguration::HandleAuthChallenge NodraSessionTrust::defaultChallengeHandler(ResourceBundle anchorBundle)
{
    // The bundle is captured once and copied into each handleChallenge call, so the anchors are
    // located afresh on every challenge.
    return [anchorBundle = std::move(anchorBundle)](SerialNumber serialNumber, AuthenticationChallenge challenge) {
        return handleChallenge(anchorBundle, std::move(serialNumber), std::move(challenge));
    };
}

QCoro::Task<std::optional<NodraSessionTrust::Credential>>
NodraSessionTrust::credentialForChallenge(AuthenticationChallenge challenge, SerialNumber serialNumber,
                                          ResourceBundle anchorBundle)
{
    const char* const function = "credentialForChallenge(_:)";
    const ServerTrust& serverTrust = challenge.serverTrust;
    // An empty chain has no leaf to check later, so it is refused before any anchor file is read.
    if (serverTrust.certificateChain().isEmpty()) {
        NLOG_AT(nodraSessionLogger(), Level::error, function,
                QStringLiteral("Rejecting challenge because of missing server trust"));
        co_return std::nullopt;
    }
    // Loaded on every challenge, so a replaced or removed anchor file counts from the next
    // challenge on.
    std::optional<QList<QSslCertificate>> anchors = loadAnchorCertificates(anchorBundle);
    if (!anchors) {
        NLOG_AT(nodraSessionLogger(), Level::error, function, QStringLiteral("Unable to load nodra certificates"));
        co_return std::nullopt;
    }
    bool trusted = false;
    try {
        // An EvaluationError from the pool, or any other exception, counts as a refusal, like an
        // untrusted chain, but is logged with its reason.
        trusted = co_await evaluateTrust(serverTrust, std::move(*anchors));
    } catch (...) {
        NLOG_AT(nodraSessionLogger(), Level::error, function,
                QStringLiteral("Error evaluating trust: ") + Core::describe(std::current_exception()));
        co_return std::nullopt;
    }
    if (!trusted) {
        NLOG_AT(nodraSessionLogger(), Level::error, function, QStringLiteral("Error evaluating trust"));
        co_return std::nullopt;
    }
    // Checked only after the chain verifies: the first certificate is the leaf, and it must carry
    // this speaker's serial number.
    if (!namesSerialNumber(serverTrust.certificateChain().first(), serialNumber)) {
        NLOG_AT(nodraSessionLogger(), Level::error, function,
                QStringLiteral("Rejecting challenge because the certificate does not name nodra ")
                    + serialNumber.rawValue());
        co_return std::nullopt;
    }
    NLOG_AT(nodraSessionLogger(), Level::debug, function, QStringLiteral("Trust looks good"));
    co_return Credential { serverTrust };
}

QCoro::Task<bool> NodraSessionTrust::evaluateTrust(ServerTrust serverTrust, QList<QSslCertificate> anchors)
{
    // Named outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    std::function<void(Core::Completion<bool>)> start = [serverTrust = std::move(serverTrust),
                                                         anchors = std::move(anchors)](Core::Completion<bool> done) {
        // Evaluation runs on the global thread pool rather than the calling thread; the lambda
        // copies its captures, so they outlive this frame.
        QThreadPool::globalInstance()->start([serverTrust, anchors, done] {
            QString failure;
            // A failed evaluation with no reason is a plain false; one that gives a reason becomes
            // an EvaluationError carrying that reason.
            if (serverTrust.evaluate(anchors, &failure))
                done(Core::Result<bool>::success(true));
            else if (failure.isEmpty())
                done(Core::Result<bool>::success(false));
            else
                done(Core::Result<bool>::failure(std::make_exception_ptr(EvaluationError(failure))));
        });
    };
    co_return co_await Core::awaitCallback<bool>(std::move(start));
}

std::optional<QList<QSslCertificate>> NodraSessionTrust::loadAnchorCertificates(const ResourceBundle& anchorBundle)
{
    QList<QSslCertificate> certificates;
    // All or nothing: the first name with no path, an unreadable file or a null certificate
    // returns nothing, so a partial anchor set is never used.
    for (const QString& name : nodraCertificateNames()) {
        const std::optional<QString> path = anchorBundle.path(name, QStringLiteral("der"), certificateSubdirectory());
        if (!path)
            return std::nullopt;
        const std::optional<QByteArray> bytes = readSmallFile(*path);
        if (!bytes)
            return std::nullopt;
        const QSslCertificate certificate = certificateFromDer(*bytes);
        if (certificate.isNull())
            return std::nullopt;
        certificates.append(certificate);
    }
    return certificates;
}

bool NodraSessionTrust::namesSerialNumber(const QSslCertificate& certificate, const SerialNumber& serialNumber)
{
    const QString& serial = serialNumber.rawValue();
    // An empty serial number would match an empty common name or DNS entry, so it names nothing.
    if (serial.isEmpty())
        return false;
    // A whole-string comparison against each common name, not a substring match.
    if (certificate.subjectInfo(QSslCertificate::CommonName).contains(serial))
        return true;
    // Only DNS-type alternative names count; other kinds, such as IP entries, are ignored.
    return certificate.subjectAlternativeNames().values(QSsl::DnsEntry).contains(serial);
}
