#pragma once

// A stand-in for the maker's cloud API: an HTTPS server on 127.0.0.1 with an
// ephemeral port and a generated certificate, which answers the API's endpoints
// from scripted answers and records every request it receives. Clients trust it
// through clientConfiguration() (its authority as the only CA). Its tokens, codes and
// bonding tokens carry the secret marker, and the secrets guard is on while it lives.

#include "LocalHttpServer.h"
#include "SecretsGuard.h"
#include "TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace TestSupport {

class FakeCloud : public QObject {
    Q_OBJECT
public:
    using HeaderFields = QList<std::pair<QByteArray, QByteArray>>;

    // One request as it arrived.
    struct Request {
        QByteArray method;
        // The path as sent, percent-encoding kept; without the query.
        QByteArray path;
        QByteArray query;
        HeaderFields headers;
        QByteArray body;

        // The first field of that name (names compare case-insensitively).
        std::optional<QByteArray> header(QByteArrayView name) const;
        bool hasHeader(QByteArrayView name) const { return header(name).has_value(); }
        // The body parsed as JSON; throws when it is not JSON.
        nlohmann::json json() const;
    };

    struct Answer {
        int status = 200;
        QByteArray body;
        HeaderFields headers;
        // Waits this long before the answer goes out.
        std::chrono::milliseconds delay{0};

        static Answer json(const nlohmann::json& document, int status = 200);
        static Answer empty(int status = 204);
        // An error body {"message": ...} with the status.
        static Answer error(int status, const QString& message);
        static Answer raw(QByteArray body, QByteArray contentType, int status = 200);
    };

    using Responder = std::function<Answer(const Request&)>;

    // Starts listening at once; throws std::runtime_error when it cannot.
    explicit FakeCloud(QObject* parent = nullptr);
    ~FakeCloud() override;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const;
    // "https://127.0.0.1:<port>".
    QString origin() const;
    const QSslCertificate& certificateAuthority() const;
    // A client configuration that trusts this server and nothing else.
    QSslConfiguration clientConfiguration() const;

    // Scripting. A path pattern matches segment by segment; "*" stands for any one
    // segment ("/places/*/rooms/*"). The newest matching rule wins; answers queued
    // with enqueue() go before the standing ones, one request each.
    void setAnswer(const QByteArray& method, const QByteArray& pathPattern, Answer answer);
    void setResponder(const QByteArray& method, const QByteArray& pathPattern, Responder responder);
    void enqueue(const QByteArray& method, const QByteArray& pathPattern, Answer answer);
    // Back to the standard answers of every endpoint (below); queued answers dropped.
    void resetAnswers();

    // Every request so far, in arrival order.
    const QList<Request>& requests() const { return m_requests; }
    // The requests for one method and path pattern.
    QList<Request> requests(const QByteArray& method, const QByteArray& pathPattern) const;
    void clearRequests() { m_requests.clear(); }

    // The standard answers: the session, tokens and records a signed-in account
    // meets. The user is "user-1"; access tokens carry it as their subject.
    static constexpr const char* userID = "user-1";
    static constexpr const char* sessionID = "session-1";
    static constexpr const char* refreshToken = "refresh-token-1-SECRETMARK7";
    static constexpr const char* bondingToken = "bonding-token-1-SECRETMARK7";
    static constexpr const char* bondingTokenExecuted = "bonding-executed-1-SECRETMARK7";
    // A code as the user would type it from the text message (any code is accepted).
    static constexpr const char* verificationCode = "246810-SECRETMARK7";
    // An access token as the cloud issues it: header, payload {"sub", "exp"} and a
    // signature part (not a real signature, the marker in it) in compact form.
    static QByteArray accessToken(const QString& subject, qint64 expiresAt);
    static nlohmann::json sessionDocument(const QString& subject = QString::fromLatin1(userID));
    static nlohmann::json tokensDocument(const QString& subject = QString::fromLatin1(userID));
    static nlohmann::json userInfoDocument();
    static nlohmann::json placesDocument();
    static nlohmann::json placeDocument(const QString& placeID, const QString& name);
    static nlohmann::json roomDocument(const QString& placeID, const QString& roomID,
                                       const QString& name);

    static bool matches(const QByteArray& pathPattern, const QByteArray& path);

Q_SIGNALS:
    void requestReceived();

private:
    SecretsGuard::Scope m_secretsGuard;

    struct Rule {
        QByteArray method;
        QByteArray pathPattern;
        Responder responder;
        bool once = false;
    };

    LocalHttpServer::Answer handle(const LocalHttpServer::Request& received);
    Answer answer(const Request& request);
    void installStandardAnswers();

    TestCertificateAuthority m_authority;
    TestIdentity m_identity;
    LocalHttpServer* m_server;
    QList<Rule> m_rules;
    QList<Request> m_requests;
    nlohmann::json m_preferences;
};

} // namespace TestSupport
