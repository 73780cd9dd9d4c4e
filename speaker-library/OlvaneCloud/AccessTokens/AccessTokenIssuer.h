#pragma once

// The account's source of access tokens. It caches one token and uses it until the
// cloud rejects it (the expiry is never compared with the clock); with an empty
// cache it obtains a new one in one refresh that every caller asking meanwhile
// shares; and when a refresh fails in a way that means the account's credentials
// are no longer accepted (status 400, or the device key cannot sign) it runs the
// account's sign-out callbacks.
//
// Confined to the main thread: every operation is called there and its coroutines
// resume there. Made with create(); callers share it.

#include "Core/SharedTask.h"
#include "HTTP/HTTPRequestHandler.h"
#include "OlvaneCloud/AccessTokens/AccessToken.h"
#include "OlvaneCloud/AccessTokens/AccessTokenStrategy.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/ServiceHandlers/Environment.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OlvaneCloudServiceHandler;

class AccessTokenIssuer : public std::enable_shared_from_this<AccessTokenIssuer> {
public:
    // The issuer's own failure.
    class AccessTokenError : public Core::Error {
    public:
        enum class Case { missingRefreshToken };
        explicit AccessTokenError(Case errorCase = Case::missingRefreshToken) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("AccessTokenError"); }
        QString description() const override { return QStringLiteral("missingRefreshToken"); }

    private:
        Case m_case;
    };

    using SignOutCallback = std::function<void()>;

    // httpRequestHandler: the account's chain without any token handling; the
    // issuer's own token requests go through it with no bearer token and are never
    // sent again after a 403. serverMapping replaces the cloud's hosts (tests, local
    // runs). With the refresh-token strategy the stored access token, if it decodes,
    // seeds the cache.
    static std::shared_ptr<AccessTokenIssuer>
    create(AccessTokenStrategy strategy, std::shared_ptr<HTTPRequestHandler> httpRequestHandler,
           OlvaneCloud::ServiceHandlers::Environment environment,
           OlvaneCloudRequester::ServerMapping serverMapping = {});

    // The cached token, or a new one from the shared refresh. A failed refresh is
    // every waiter's failure.
    QCoro::Task<AccessToken> issueToken();

    // The cloud refused a token of this issuer: forget the cached one. A refresh under
    // way still finishes, and its waiters store its token.
    void tokenWasRejected();

    // Forgets the account's credentials (the device key's keychain item, or the stored
    // token set). A failure is logged. The cached token is still handed out.
    void invalidate();

    // Adds a callback run (in a task of its own, on a later turn of the main loop) each
    // time a refresh fails for good. Callbacks are kept for the issuer's life.
    void addSignOutCallback(SignOutCallback callback);

    const AccessTokenStrategy& strategy() const { return m_strategy; }

private:
    using RefreshJob = Core::SharedTask<AccessToken>;

    AccessTokenIssuer(AccessTokenStrategy strategy,
                      std::shared_ptr<OlvaneCloudServiceHandler> serviceHandler);

    QCoro::Task<AccessToken> refreshToken();
    bool shouldSignOutFollowingError(std::exception_ptr error) const;
    void runSignOutCallbacks();

    // The refresh job's work: uses copies of the strategy and service, never the issuer.
    static QCoro::Task<AccessToken> performRefresh(AccessTokenStrategy strategy,
                                                   std::shared_ptr<OlvaneCloudServiceHandler> handler);
    static QCoro::Task<QString>
    refreshTokenWithStorage(std::shared_ptr<OlvaneCloudTokenStorage> storage,
                            std::shared_ptr<OlvaneCloudServiceHandler> handler);
    static QCoro::Task<QString>
    refreshTokenWithIssuer(std::shared_ptr<AuthTokenIssuer> issuer,
                           std::shared_ptr<OlvaneCloudServiceHandler> handler);

    const AccessTokenStrategy m_strategy;
    const std::shared_ptr<OlvaneCloudServiceHandler> m_serviceHandler;
    std::optional<AccessToken> m_token;
    std::shared_ptr<RefreshJob> m_refreshTask;
    std::vector<SignOutCallback> m_signOutCallbacks;
};
