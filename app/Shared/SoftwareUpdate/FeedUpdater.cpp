/*
 * Checks an HTTPS update feed for a newer version of the application. start decides once whether
 * background checks may run. Both kinds of check go through runCheck, which runs check as a
 * detached coroutine holding the updater only weakly and presents the result only for user-started
 * checks. check reads the feed address from QSettings, fetches it through the handler, decodes its
 * version and compares that with the application's version. The comparator comes from the delegate
 * or is the standard one. Feed problems are logged and end as a failed result.
 */
#include "Shared/SoftwareUpdate/FeedUpdater.h"

#include "Core/Constants.h"
#include "Core/DetachedTask.h"
#include "Core/Error.h"
#include "HTTP/RequestHandlers/URLSession.h"
#include "JSON/Coding.h"
#include "Shared/SoftwareUpdate/StandardVersionComparator.h"
#include "Shared/SoftwareUpdate/UpdaterDelegate.h"
#include "logging/LoggingManager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>

namespace {

const Logging::Logger& logger()
{
    // Made on first use and kept for the rest of the process.
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QLatin1String(Constants::applicationPrefix) + QStringLiteral(".SoftwareUpdate"));
    return instance;
}

struct Feed {
    QString version;

    // check's try block covers this decoding, so a feed without a usable version ends as a failed
    // read.
    static Feed fromJSON(const JSON::Reader& reader) { return {reader.object().required<QString>("version")}; }
};

void showInformation(const Updater::CheckResult& result)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                                FeedUpdater::message(result));
    // The version comes from the feed: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Deletes itself when closed; open returns at once instead of running a nested event loop as
    // exec does.
    box->open();
}

} // namespace

// A null handler falls back to a network session, and a null presenter falls back to the
// information box.
FeedUpdater::FeedUpdater(std::shared_ptr<HTTPRequestHandler> handler, Presenter presenter)
    : m_handler(handler ? std::move(handler) : std::make_shared<HTTP::RequestHandlers::URLSession>()),
      m_presenter(presenter ? std::move(presenter) : Presenter(showInformation))
{
}

void FeedUpdater::start()
{
    const bool ask = delegate() && delegate()->updaterShouldPromptForPermissionToCheckForUpdates(*this);
    // Automatic checks are allowed without a delegate or when it does not want the user asked;
    // otherwise they need the setting, which defaults to false. Read only here, so a change to the
    // setting counts only after the next start.
    m_mayCheckAutomatically = !ask || QSettings().value(automaticChecksKey(), false).toBool();
}

void FeedUpdater::checkForUpdatesInBackground()
{
    if (!m_mayCheckAutomatically) {
        NLOG_DEBUG(logger(), QStringLiteral("Automatic update checks are not allowed"));
        return;
    }
    runCheck(false);
}

void FeedUpdater::checkForUpdates()
{
    runCheck(true);
}

void FeedUpdater::runCheck(bool userStarted)
{
    // weak_from_this is empty unless a shared_ptr owns the updater, and then the work ends without
    // checking; it also ends if the updater is gone before the work runs.
    std::weak_ptr<FeedUpdater> weak = weak_from_this();
    // Captures nothing and takes its data as parameters, which are copied into the coroutine
    // frame; captures would live in the lambda object, which dies when the call returns.
    auto work = [](std::weak_ptr<FeedUpdater> weak, bool userStarted) -> QCoro::Task<void> {
        const auto self = weak.lock();
        if (!self)
            co_return;
        const CheckResult result = co_await self->check();
        if (userStarted)
            self->m_presenter(result);
    };
    Core::runDetached(work(std::move(weak), userStarted), [](std::exception_ptr failure) {
        try {
            // Turns the stored exception back into a typed one so its description can be logged.
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            NLOG_ERROR(logger(), QStringLiteral("Update check failed: ") + Core::describe(error));
        }
    });
}

std::optional<QUrl> FeedUpdater::feedURL() const
{
    const QString text = QSettings().value(feedURLKey()).toString();
    // An unset or empty setting means no feed.
    if (text.isEmpty())
        return std::nullopt;
    return QUrl(text);
}

QCoro::Task<Updater::CheckResult> FeedUpdater::check()
{
    const auto url = feedURL();
    if (!url) {
        NLOG_INFO(logger(), QStringLiteral("No update feed is set: updates come from the system's package manager"));
        co_return CheckResult{CheckResult::Kind::noFeed, {}};
    }
    // Rejects unparsable addresses and any scheme other than https, for example an http feed.
    if (!url->isValid() || url->scheme() != u"https") {
        NLOG_ERROR(logger(), QStringLiteral("The update feed is not an HTTPS address: ") + url->toString());
        co_return CheckResult{CheckResult::Kind::failed, {}};
    }
    // Kept alive for the request: the updater may go away meanwhile.
    const std::shared_ptr<HTTPRequestHandler> handler = m_handler;
    // Also keeps this updater alive; its delegate is read after the await.
    const auto self = shared_from_this();
    QString version;
    try {
        const HTTPReply reply = co_await handler->handleRequest(HTTPRequest(*url));
        // A reply without a status counts as 0, which fails the 200–299 test.
        const int status = reply.response.statusCode.value_or(0);
        if (status < 200 || status > 299) {
            NLOG_ERROR(logger(), QStringLiteral("The update feed answered with status %1").arg(status));
            co_return CheckResult{CheckResult::Kind::failed, {}};
        }
        version = JSON::decode<Feed>(reply.body).version;
    } catch (const std::exception& error) {
        NLOG_ERROR(logger(), QStringLiteral("Reading the update feed failed: ") + Core::describe(error));
        co_return CheckResult{CheckResult::Kind::failed, {}};
    }

    std::shared_ptr<const VersionComparing> comparator;
    if (delegate())
        comparator = delegate()->versionComparatorForUpdater(*this);
    // A delegate may answer null, and then the standard comparator is used as well.
    if (!comparator)
        comparator = std::make_shared<StandardVersionComparator>();
    const QString current = QCoreApplication::applicationVersion();
    // Ascending means the running version is older: running 1.4 against a feed naming 1.5 gives
    // updateAvailable; an equal or older feed version is upToDate.
    if (comparator->compareVersion(current, version) == VersionComparing::Ordering::ascending) {
        NLOG_NOTICE(logger(), QStringLiteral("A newer version is available: ") + version);
        co_return CheckResult{CheckResult::Kind::updateAvailable, version};
    }
    NLOG_INFO(logger(), QStringLiteral("The application is up to date (the feed names %1)").arg(version));
    co_return CheckResult{CheckResult::Kind::upToDate, version};
}

QString FeedUpdater::message(const CheckResult& result)
{
    // upToDate shows the running version; updateAvailable shows the feed's.
    const QString name = QGuiApplication::applicationDisplayName();
    switch (result.kind) {
    case CheckResult::Kind::noFeed:
        return QStringLiteral("Updates of %1 come from your system's package manager.").arg(name);
    case CheckResult::Kind::upToDate:
        return QStringLiteral("%1 %2 is the newest version.").arg(name, QCoreApplication::applicationVersion());
    case CheckResult::Kind::updateAvailable:
        return QStringLiteral("%1 %2 is available. Install it through your system's package manager.")
            .arg(name, result.version);
    case CheckResult::Kind::failed:
        return QStringLiteral("The check for updates failed.");
    }
    // Reached only for a value outside the enum.
    return {};
}
