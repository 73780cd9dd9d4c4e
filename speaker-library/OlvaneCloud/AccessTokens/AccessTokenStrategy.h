#pragma once

// How an account obtains new access tokens: by trading its stored refresh token
// (accounts of the older kind), or a freshly minted, device-signed auth token.

#include <memory>
#include <variant>

class AuthTokenIssuer;
class OlvaneCloudTokenStorage;

class AccessTokenStrategy {
public:
    struct RefreshToken {
        std::shared_ptr<OlvaneCloudTokenStorage> storage;
    };
    struct AuthToken {
        std::shared_ptr<AuthTokenIssuer> issuer;
    };

    static AccessTokenStrategy refreshToken(std::shared_ptr<OlvaneCloudTokenStorage> storage)
    {
        return AccessTokenStrategy(RefreshToken{std::move(storage)});
    }
    static AccessTokenStrategy authToken(std::shared_ptr<AuthTokenIssuer> issuer)
    {
        return AccessTokenStrategy(AuthToken{std::move(issuer)});
    }

    const std::variant<RefreshToken, AuthToken>& value() const { return m_value; }

private:
    explicit AccessTokenStrategy(std::variant<RefreshToken, AuthToken> value)
        : m_value(std::move(value))
    {
    }

    std::variant<RefreshToken, AuthToken> m_value;
};
