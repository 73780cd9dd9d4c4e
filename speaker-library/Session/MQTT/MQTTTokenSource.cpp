/*
 * Adapts the account's access-token issuer to the session's token interface: token requests and
 * rejections pass straight through, and a sign-out is latched in a shared atomic flag that the
 * issuer's sign-out callback sets.
 */
#include "Session/MQTT/MQTTTokenSource.h"

#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"

#include <atomic>

namespace {

class IssuerTokenSource final : public MQTTTokenSource {
public:
    explicit IssuerTokenSource(std::shared_ptr<AccessTokenIssuer> issuer) : m_issuer(std::move(issuer))
    {
        // The issuer keeps its callbacks for its whole life: hold the flag, not this.
        m_issuer->addSignOutCallback([signedOut = std::weak_ptr<std::atomic<bool>>(m_signedOut)] {
            if (const auto flag = signedOut.lock())
                flag->store(true);
        });
    }

    QCoro::Task<AccessToken> issueToken() override { return m_issuer->issueToken(); }
    void tokenWasRejected() override { m_issuer->tokenWasRejected(); }
    bool isSignedOut() const override { return m_signedOut->load(); }

private:
    std::shared_ptr<AccessTokenIssuer> m_issuer;
    // Starts false, only the issuer's sign-out callback sets it and nothing clears it, so once
    // signed out isSignedOut() stays true for the rest of this source's life.
    std::shared_ptr<std::atomic<bool>> m_signedOut = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

std::shared_ptr<MQTTTokenSource> MQTTTokenSource::forIssuer(std::shared_ptr<AccessTokenIssuer> issuer)
{
    return std::make_shared<IssuerTokenSource>(std::move(issuer));
}
