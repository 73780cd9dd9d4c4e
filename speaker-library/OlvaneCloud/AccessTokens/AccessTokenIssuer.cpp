/*
 * Hands out access tokens for cloud requests and caches one. It refreshes through one of two
 * strategies: a stored refresh token, or an auth token traded for a new session. issueToken serves
 * the cache or awaits refreshToken, which lets concurrent callers share one RefreshJob.
 * performRefresh takes the strategy and handler by value, so the job does not read the issuer. A
 * rejected token clears the cache so the next call refreshes. A refresh that fails with a 400
 * response or a signing error schedules the sign-out callbacks. Public calls are asserted to run
 * on the main thread.
 */
#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"

#include "Core/MainThread.h"
#include "OlvaneCloud/AccessTokens/OlvaneCloudTokenStorage.h"
#include "OlvaneCloud/AuthTokens/AuthTokenError.h"
#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"
#include "OlvaneCloud/Requester/InternalError.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"
#include "OlvaneCloud/Types/Session.h"
#include "OlvaneCloud/Types/Tokens.h"
#include "logging/LoggingManager.h"

namespace {

// Built once on first use and shared by every log line in this file.
const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.AccessTokenIssuer"));
    return instance;
}

// Turns a captured exception into text for logs; any exception not derived from std::exception
// becomes "unknown error". The pointer must not be null.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Core::describe(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A debug-only check, since Q_ASSERT_X compiles away when QT_NO_DEBUG is defined.
void assertOnMainThread()
{
    Q_ASSERT_X(Core::MainThread::isCurrent(), "AccessTokenIssuer",
               "the issuer is confined to the main thread");
}

} // namespace

AccessTokenIssuer::AccessTokenIssuer(AccessTokenStrategy strategy,
                                     std::shared_ptr<OlvaneCloudServiceHandler> serviceHandler)
    : m_strategy(std::move(strategy)), m_serviceHandler(std::move(serviceHandler))
{
}

std::shared_ptr<AccessTokenIssuer>
AccessTokenIssuer::create(AccessTokenStrategy strategy,
                          std::shared_ptr<HTTPRequestHandler> httpRequestHandler,
                          OlvaneCloud::ServiceHandlers::Environment environment,
                          OlvaneCloudRequester::ServerMapping serverMapping)
{
    // No issuer for the issuer's own service: token requests carry no bearer token.
    auto serviceHandler = std::make_shared<OlvaneCloud::ServiceHandlers::HTTP>(
        std::move(httpRequestHandler), environment, std::move(serverMapping));
    // Built with new and wrapped at once, so the issuer is owned by a shared_ptr before issueToken
    // can call shared_from_this on it.
    std::shared_ptr<AccessTokenIssuer> issuer(
        new AccessTokenIssuer(std::move(strategy), std::move(serviceHandler)));

    // Only the refresh-token strategy has a stored access token to preload; with the auth-token
    // strategy the cache starts empty and the first issueToken refreshes.
    if (const auto* refresh = std::get_if<AccessTokenStrategy::RefreshToken>(&issuer->m_strategy.value())) {
        // A stored token that does not decode is dropped silently; the first request
        // then refreshes.
        if (const auto stored = refresh->storage->tokens()) {
            try {
                // When the AccessToken constructor throws, emplace leaves the optional empty, so
                // the cache stays unset.
                issuer->m_token.emplace(stored->accessToken);
            } catch (const std::exception&) {
            }
        }
    }
    return issuer;
}

// The cached token's expiry is not checked here; the cache is emptied by tokenWasRejected, after
// which the next call refreshes.
QCoro::Task<AccessToken> AccessTokenIssuer::issueToken()
{
    assertOnMainThread();
    if (m_token) {
        // A copy: co_return moves from a non-const value, which would empty the cache.
        const AccessToken cached = *m_token;
        co_return cached;
    }

    // Waiting lets other operations run; keep the issuer alive meanwhile.
    const auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        // Callers that arrive during one refresh share its result, and each of them stores it in
        // m_token.
        AccessToken token = co_await refreshToken();
        m_token = token;
        NLOG_AT(logger(), Logging::Level::debug, "issueToken()", QStringLiteral("Got new token"));
        co_return token;
    } catch (...) {
        failure = std::current_exception();
    }

    // Reached only after a failed refresh: the error is logged, may trigger sign-out, and then
    // reaches the caller unchanged.
    NLOG_AT(logger(), Logging::Level::error, "issueToken()",
            QStringLiteral("Error refreshing token: ") + describe(failure));
    if (shouldSignOutFollowingError(failure)) {
        NLOG_AT(logger(), Logging::Level::error, "issueToken()", QStringLiteral("Signing out"));
        runSignOutCallbacks();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<AccessToken> AccessTokenIssuer::refreshToken()
{
    NLOG_AT(logger(), Logging::Level::debug, "refreshToken()", QStringLiteral("Refresh was requested"));
    // The slot holds the job of the refresh now running, if any, so a caller that arrives
    // mid-refresh awaits that job instead of starting a second network request.
    std::shared_ptr<RefreshJob> job = m_refreshTask;
    if (job) {
        NLOG_AT(logger(), Logging::Level::debug, "refreshToken()", QStringLiteral("Using existing task"));
    } else {
        NLOG_AT(logger(), Logging::Level::debug, "refreshToken()", QStringLiteral("Starting new task"));
        // performRefresh takes the strategy and handler by value, so the job does not read the
        // issuer's fields once it has started.
        job = std::make_shared<RefreshJob>(performRefresh(m_strategy, m_serviceHandler));
        m_refreshTask = job;
    }

    NLOG_AT(logger(), Logging::Level::debug, "refreshToken()",
            QStringLiteral("Waiting for task to finish"));
    std::optional<AccessToken> token;
    std::exception_ptr failure;
    // The failure is caught here instead of left to propagate, so the slot is cleared below on
    // both success and failure.
    try {
        token.emplace(co_await job->wait());
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the job this waiter awaited may leave the slot: a newer job that another
    // caller started meanwhile stays, so there is never a second refresh in flight.
    if (m_refreshTask == job)
        m_refreshTask.reset();
    // Rethrown only after the slot is cleared, so the next call starts a fresh refresh instead of
    // rejoining the failed job.
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*token);
}

void AccessTokenIssuer::tokenWasRejected()
{
    assertOnMainThread();
    NLOG_AT(logger(), Logging::Level::debug, "tokenWasRejected()",
            QStringLiteral("Clearing cached token"));
    // Only the in-memory copy is dropped; stored credentials remain, so the next issueToken
    // refreshes with them.
    m_token.reset();
}

// Clears the stored credentials of whichever strategy is active: the refresh-token storage or the
// auth-token issuer's key. It leaves m_token as it is, and it logs errors instead of throwing
// them.
void AccessTokenIssuer::invalidate()
{
    assertOnMainThread();
    try {
        if (const auto* refresh = std::get_if<AccessTokenStrategy::RefreshToken>(&m_strategy.value()))
            refresh->storage->setTokens(std::nullopt);
        else
            std::get<AccessTokenStrategy::AuthToken>(m_strategy.value()).issuer->deleteKey();
    } catch (const std::exception& error) {
        NLOG_AT(logger(), Logging::Level::error, "invalidate()",
                QStringLiteral("Error invalidating token issuer: ") + Core::describe(error));
    }
}

void AccessTokenIssuer::addSignOutCallback(SignOutCallback callback)
{
    assertOnMainThread();
    m_signOutCallbacks.push_back(std::move(callback));
}

// Only a server response with code 400 or an auth-token signing error counts as a reason to sign
// out; for example, a 401 server response or any other error type returns false.
bool AccessTokenIssuer::shouldSignOutFollowingError(std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const OlvaneCloudRequester::InternalError& e) {
        if (e.kind() == OlvaneCloudRequester::InternalError::Case::serverResponse
            && e.errorCode() == 400) {
            NLOG_AT(logger(), Logging::Level::error, "shouldSignOutFollowingError(_:)",
                    QStringLiteral("Received a 400 while attempting to issue new token"));
            return true;
        }
    } catch (const AuthTokenError& e) {
        if (e.errorCase() == AuthTokenError::Case::signingError) {
            NLOG_AT(logger(), Logging::Level::error, "shouldSignOutFollowingError(_:)",
                    QStringLiteral("Encountered a signing error while issuing an auth token"));
            return true;
        }
    } catch (...) {
    }
    return false;
}

void AccessTokenIssuer::runSignOutCallbacks()
{
    if (m_signOutCallbacks.empty())
        return;
    // The list as it is now, run in order on a later turn, outside this operation.
    Core::MainThread::post([callbacks = m_signOutCallbacks] {
        for (const auto& callback : callbacks) {
            // Each callback is guarded on its own, so one that throws is logged and the ones after
            // it still run.
            try {
                callback();
            } catch (const std::exception& error) {
                NLOG_ERROR(logger(), QStringLiteral("Sign-out callback failed: ")
                                         + Core::describe(error));
            } catch (...) {
                NLOG_ERROR(logger(), QStringLiteral("Sign-out callback failed"));
            }
        }
    });
}

// Uses only its arguments, so it does not depend on the issuer's state while it runs. It picks the
// route from the strategy's alternative and decodes the returned text; text that does not decode
// fails the whole refresh with TokenDecodeError.
QCoro::Task<AccessToken>
AccessTokenIssuer::performRefresh(AccessTokenStrategy strategy,
                                  std::shared_ptr<OlvaneCloudServiceHandler> handler)
{
    QString text;
    if (const auto* refresh = std::get_if<AccessTokenStrategy::RefreshToken>(&strategy.value()))
        text = co_await refreshTokenWithStorage(refresh->storage, handler);
    else
        text = co_await refreshTokenWithIssuer(
            std::get<AccessTokenStrategy::AuthToken>(strategy.value()).issuer, handler);
    co_return AccessToken(text);
}

QCoro::Task<QString>
AccessTokenIssuer::refreshTokenWithStorage(std::shared_ptr<OlvaneCloudTokenStorage> storage,
                                           std::shared_ptr<OlvaneCloudServiceHandler> handler)
{
    NLOG_AT(logger(), Logging::Level::debug, "refreshTokenWithStorage(_:handler:)",
            QStringLiteral("Checking for refresh token"));
    const auto stored = storage->tokens();
    if (!stored) {
        NLOG_AT(logger(), Logging::Level::debug, "refreshTokenWithStorage(_:handler:)",
                QStringLiteral("Refresh token is missing"));
        // With no refresh token the refresh fails at once, before any network call.
        throw AccessTokenError(AccessTokenError::Case::missingRefreshToken);
    }
    NLOG_AT(logger(), Logging::Level::debug, "refreshTokenWithStorage(_:handler:)",
            QStringLiteral("Updating tokens using refresh token"));
    const OlvaneCloud::Types::Tokens received = co_await handler->updateTokens(stored->refreshToken);
    // The whole returned pair is stored before the access token goes back, so the new refresh
    // token replaces the old one even if decoding the access token later fails in performRefresh.
    storage->setTokens(received);
    co_return received.accessToken;
}

QCoro::Task<QString>
AccessTokenIssuer::refreshTokenWithIssuer(std::shared_ptr<AuthTokenIssuer> issuer,
                                          std::shared_ptr<OlvaneCloudServiceHandler> handler)
{
    NLOG_AT(logger(), Logging::Level::debug, "refreshTokenWithIssuer(_:handler:)",
            QStringLiteral("Issuing auth token"));
    // Called without awaiting, before the network request; if it throws, the refresh fails and the
    // error goes through issueToken's sign-out check.
    const QString authToken = issuer->issueToken();
    const OlvaneCloud::Types::Session session = co_await handler->newAccessToken(authToken);
    co_return session.accessToken;
}
