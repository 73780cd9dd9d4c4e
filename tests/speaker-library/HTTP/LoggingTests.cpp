/*
 * Checks the logging decorator that wraps another request handler. Each request is written as a
 * Request[id] line holding its URL and headers. Its outcome, whether a reply or an error, is
 * written as a Result[id] line under the same identifier. LogCapture collects what is logged under
 * the handler's label, ScriptedHandler acts as the backing handler, and runTask drives each
 * coroutine to its end. The tests cover hiding sensitive header values whatever the case of the
 * header name, pairing the two lines, passing errors on unchanged, and writing nothing once the
 * logger's level is raised above the handler's level.
 */
#include "Errors/URLError.h"
#include "HTTP/RequestHandlers/Logging.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "ScriptedHandler.h"
#include "TestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using LoggingHandler = HTTP::RequestHandlers::Logging;

namespace {

// Evaluated once when the file loads, so every LogCapture below sees messages; only the first test
// asserts that the install succeeded.
const bool logCaptureInstalled = TestSupport::LogCapture::install();
const QString label = QStringLiteral("com.olvane.NodraTower.HTTPHandler");

// The backing handler answers every request with 200, so only the logged request differs between
// cases.
std::shared_ptr<ScriptedHandler> okHandler()
{
    return ScriptedHandler::statuses({200});
}

} // namespace

TEST(HTTPLogging, HidesCredentialsAndCookiesWhateverTheirCase)
{
    ASSERT_TRUE(logCaptureInstalled);
    // Each case names one request header and whether its value must be logged as <redacted>. The
    // hidden names include partial ones such as X-Authorization-Hint and Auth. Keyboard must stay
    // visible even though it contains key.
    struct Case {
        const char* name;
        bool hidden;
    };
    const Case cases[] = {
        {"Authorization", true},       {"authorization", true},  {"AUTHORIZATION", true},
        {"Proxy-Authorization", true}, {"Cookie", true},         {"set-cookie", true},
        {"X-Api-Key", true},           {"X-Refresh-Token", true}, {"Token", true},
        {"X-Authorization-Hint", true}, {"Auth", true},          {"Accept", false},
        {"Content-Type", false},       {"X-Request-Id", false},  {"Keyboard", false},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so message 0 is this case's Request line and nothing is
        // left over from earlier cases.
        TestSupport::LogCapture log(label);
        // Rebuilt for each case at info level, so each iteration logs exactly one request pair
        // through its own instance.
        auto handler = std::make_shared<LoggingHandler>(okHandler(), ::Logging::Level::info);
        HTTPRequest request(QUrl(QStringLiteral("https://127.0.0.1/v1/user")));
        request.headerFields.setValue(QString::fromLatin1(c.name), QStringLiteral("s3cr3t"));
        TestSupport::runTask(handler->handleRequest(request));
        // QList::value returns an empty string when nothing was logged, so the checks below fail
        // cleanly instead of indexing out of range.
        const QString line = log.messages().value(0);
        // Example: for Cookie the line must contain "Cookie": "<redacted>". For Accept it must
        // contain "Accept": "s3cr3t".
        const QString expected = u'"' + QString::fromLatin1(c.name) + QLatin1String("\": \"")
            + (c.hidden ? QStringLiteral("<redacted>") : QStringLiteral("s3cr3t")) + u'"';
        EXPECT_TRUE(line.contains(expected)) << c.name << ": " << line.toStdString();
        // A hidden value must not appear anywhere in the line, and a visible one must appear.
        EXPECT_EQ(line.contains(QLatin1String("s3cr3t")), !c.hidden) << c.name;
    }
}

TEST(HTTPLogging, PairsRequestAndResultUnderOneIdentifier)
{
    TestSupport::LogCapture log(label);
    // The backing reply carries a Set-Cookie response header, so redaction of response headers on
    // the Result line is checked as well.
    auto backing = std::make_shared<ScriptedHandler>([](const HTTPRequest& request, int) {
        HTTPReply reply = makeReply(200, "hello", request.url);
        reply.response.headerFields.append(QStringLiteral("Set-Cookie"), QStringLiteral("sid=1"));
        return reply;
    });
    LoggingHandler handler(backing, ::Logging::Level::notice);
    HTTPRequest request(QUrl(QStringLiteral("https://127.0.0.1/v1/places")));
    request.headerFields.setValue(QStringLiteral("Authorization"), QStringLiteral("Bearer abc"));
    request.headerFields.setValue(QStringLiteral("Accept"), QStringLiteral("application/json"));

    const HTTPReply reply = TestSupport::runTask(handler.handleRequest(request));
    EXPECT_EQ(reply.body, "hello");
    // The backing handler must receive the request unchanged, including the Authorization value
    // that the log hides.
    ASSERT_EQ(backing->received(), QList<HTTPRequest>{request});

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2);
    // The identifier is uppercase hex in 8-4-4-4-12 groups. Group 1 captures it so the Result line
    // can be matched against it, and group 2 captures the rest of the Request line.
    static const QRegularExpression requestLine(QStringLiteral(
        R"(^Request\[([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\]: (.*)$)"));
    const auto match = requestLine.match(entries[0].message);
    ASSERT_TRUE(match.hasMatch()) << entries[0].message.toStdString();
    // Headers print in the order they were set, as quoted name-value pairs inside brackets.
    EXPECT_EQ(match.captured(2), QStringLiteral("https://127.0.0.1/v1/places, [\"Authorization\": \"<redacted>\", "
                                                "\"Accept\": \"application/json\"]"));
    // The Result line reuses the captured identifier. It gives the body length (5 for "hello") and
    // the response, with its Set-Cookie value hidden.
    EXPECT_EQ(entries[1].message,
              QLatin1String("Result[") + match.captured(1)
                  + QLatin1String("]: (5 bytes, HTTPResponse { URL: https://127.0.0.1/v1/places } { Status Code: "
                                  "200, Headers [\"Set-Cookie\": \"<redacted>\"] })"));
    // Both lines are logged at the level passed to the handler and name the handler's function.
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.level, ::Logging::Level::notice);
        EXPECT_EQ(entry.function, QStringLiteral("handleRequest(_:)"));
    }
}

TEST(HTTPLogging, LogsAFailureAndPassesTheSameErrorOn)
{
    TestSupport::LogCapture log(label);
    auto backing = std::make_shared<ScriptedHandler>([](const HTTPRequest&, int) -> HTTPReply {
        throw URLError(URLError::timedOut, QStringLiteral("timed out"));
    });
    LoggingHandler handler(backing, ::Logging::Level::info);
    // The inner catch checks the code and then rethrows, so EXPECT_THROW also confirms that the
    // error reaching the caller is still a URLError.
    EXPECT_THROW(
        {
            try {
                TestSupport::runTask(handler.handleRequest(HTTPRequest(QUrl(QStringLiteral("https://127.0.0.1/")))));
            } catch (const URLError& error) {
                EXPECT_EQ(error.code(), URLError::timedOut);
                throw;
            }
        },
        URLError);
    const QStringList messages = log.messages();
    ASSERT_EQ(messages.size(), 2);
    // A request with no headers prints its header list as [:].
    EXPECT_TRUE(messages[0].endsWith(QLatin1String("]: https://127.0.0.1/, [:]"))) << messages[0].toStdString();
    // Skips "Request[" (8 characters) and takes the 36-character identifier: 32 hex digits plus 4
    // dashes.
    const QString identifier = messages[0].mid(8, 36);
    // On failure, the Result line carries the error's type, numeric code and message instead of a
    // reply.
    EXPECT_EQ(messages[1], QLatin1String("Result[") + identifier + QLatin1String("]: URLError(-1001): timed out"));
}

TEST(HTTPLogging, WritesNothingBelowTheLoggersLevel)
{
    TestSupport::LogCapture log(label);
    // Make the shared logger first, then raise its level.
    LoggingHandler handler(okHandler(), ::Logging::Level::info);
    TestSupport::runTask(handler.handleRequest(HTTPRequest(QUrl(QStringLiteral("https://127.0.0.1/")))));
    // Drops the lines from the first request, so only the request made after the level change is
    // checked.
    log.clear();
    TestSupport::LogCapture::setLevel(label, ::Logging::Level::warning);
    const HTTPReply reply =
        TestSupport::runTask(handler.handleRequest(HTTPRequest(QUrl(QStringLiteral("https://127.0.0.1/")))));
    // Restored to trace straight after the request, because later tests share the logger under
    // this label.
    TestSupport::LogCapture::setLevel(label, ::Logging::Level::trace);
    EXPECT_EQ(reply.response.statusCode, 200);
    // No entries at all: the info-level lines fall below the warning level.
    EXPECT_TRUE(log.entries().isEmpty());
}
