#pragma once

#include "Shared/SoftwareUpdate/Updater.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class HTTPRequestHandler;

// The application's updater: reads the update feed named in the settings (key
// "updateFeedURL"), a JSON document {"version": "<text>"}, and compares its version
// with the application's through the delegate's comparator. Without a feed it says
// that updates come from the system's package manager. Nothing is downloaded but the
// feed, nothing is installed.
//
// Background checks are skipped while the delegate wants the user asked first and the
// user has not allowed automatic checks (setting "automaticallyChecksForUpdates").
// Main thread only.
class FeedUpdater : public Updater, public std::enable_shared_from_this<FeedUpdater> {
public:
    using Presenter = std::function<void(const CheckResult& result)>;

    // handler: where the feed is fetched (the network when null). presenter: shows the
    // result of a user-started check (an information box when null).
    explicit FeedUpdater(std::shared_ptr<HTTPRequestHandler> handler = nullptr, Presenter presenter = nullptr);

    static QString feedURLKey() { return QStringLiteral("updateFeedURL"); }
    static QString automaticChecksKey() { return QStringLiteral("automaticallyChecksForUpdates"); }

    void start() override;
    void checkForUpdatesInBackground() override;
    void checkForUpdates() override;

    // One check, as both kinds run it: the feed read and compared.
    QCoro::Task<CheckResult> check();

    // The text an information box shows for a result.
    static QString message(const CheckResult& result);

private:
    std::optional<QUrl> feedURL() const;
    void runCheck(bool userStarted);

    std::shared_ptr<HTTPRequestHandler> m_handler;
    Presenter m_presenter;
    bool m_mayCheckAutomatically = true;
};
