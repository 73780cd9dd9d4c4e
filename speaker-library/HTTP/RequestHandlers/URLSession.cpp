#include "HTTP/RequestHandlers/URLSession.h"

#include "Core/MainThread.h"
#include "Core/MainThreadTimers.h"
#include "Errors/URLError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <vector>

namespace HTTP::RequestHandlers {

namespace {

using Clock = std::chrono::steady_clock;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// One reply under way and what may end it early.
struct Transfer {
    enum class Ending { none, tooLong, silent, overdue };

    QNetworkReply* reply = nullptr;
    // Zero: no limit on silence.
    Clock::duration silenceLimit{};
    Clock::time_point lastActivity;
    Clock::time_point deadline;
    Ending ending = Ending::none;
    QList<QSslError> sslErrors;

    Clock::time_point due() const
    {
        return silenceLimit > Clock::duration::zero() ? std::min(lastActivity + silenceLimit, deadline) : deadline;
    }
};

// Watches every transfer under way with one main-thread timer. A transfer notes its
// activity as a time stamp, and the timer wakes only when the earliest transfer may
// be due, so a request costs no timer of its own and no timer restart per piece of
// data that arrives.
class TransferWatch {
public:
    static TransferWatch& shared()
    {
        Q_ASSERT(Core::MainThread::isCurrent());
        static TransferWatch* watch = new TransferWatch;
        return *watch;
    }

    void add(Transfer* transfer)
    {
        m_transfers.push_back(transfer);
        const Clock::time_point due = transfer->due();
        if (m_timer == 0 || due < m_armedFor)
            arm(due);
    }

    void remove(Transfer* transfer)
    {
        // A timer armed for a transfer that has gone finds nothing due and re-arms.
        std::erase(m_transfers, transfer);
    }

private:
    void arm(Clock::time_point due)
    {
        Core::MainThreadTimers::stop(m_timer);
        m_armedFor = due;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        m_timer = Core::MainThreadTimers::start(std::max(wait, std::chrono::milliseconds::zero()), [this] {
            m_timer = 0;
            expire();
        });
    }

    void expire()
    {
        const Clock::time_point now = Clock::now();
        std::vector<QPointer<QNetworkReply>> ended;
        for (Transfer* transfer : m_transfers) {
            if (transfer->ending != Transfer::Ending::none || transfer->due() > now)
                continue;
            transfer->ending = transfer->deadline <= now ? Transfer::Ending::overdue : Transfer::Ending::silent;
            ended.emplace_back(transfer->reply);
        }
        // Aborting finishes a reply at once, and its call goes on (and may send
        // another request) before abort() returns: the list is not walked meanwhile.
        for (const QPointer<QNetworkReply>& reply : ended) {
            if (reply)
                reply->abort();
        }
        std::optional<Clock::time_point> next;
        for (const Transfer* transfer : m_transfers) {
            if (transfer->ending == Transfer::Ending::none)
                next = next ? std::min(*next, transfer->due()) : transfer->due();
        }
        // A call that went on may have armed the timer already, for its next request.
        if (next && (m_timer == 0 || *next < m_armedFor))
            arm(*next);
    }

    quint64 m_timer = 0;
    Clock::time_point m_armedFor;
    std::vector<Transfer*> m_transfers;
};

// A transfer watched for as long as its call waits on it.
class WatchedTransfer {
public:
    WatchedTransfer(QNetworkReply* reply, const HTTPRequest& request, Clock::time_point deadline,
                    qint64 maximumBodySize)
    {
        m_transfer.reply = reply;
        m_transfer.silenceLimit = request.timeout;
        m_transfer.lastActivity = Clock::now();
        m_transfer.deadline = deadline;
        Transfer* transfer = &m_transfer;
        // The body's bound is checked as data arrives: by its announced length with
        // the first piece, then by what has arrived.
        m_readyRead = QObject::connect(reply, &QIODevice::readyRead, [transfer, maximumBodySize, checkedLength = false]() mutable {
            QNetworkReply* reply = transfer->reply;
            transfer->lastActivity = Clock::now();
            bool tooLong = reply->bytesAvailable() > maximumBodySize;
            if (!checkedLength) {
                checkedLength = true;
                const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
                tooLong = tooLong || (announced.isValid() && announced.toLongLong() > maximumBodySize);
            }
            if (tooLong && transfer->ending == Transfer::Ending::none) {
                transfer->ending = Transfer::Ending::tooLong;
                reply->abort();
            }
        });
        if (request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
            m_sslErrors = QObject::connect(reply, &QNetworkReply::sslErrors, [transfer](const QList<QSslError>& errors) {
                transfer->sslErrors += errors;
            });
        }
        if (request.body && !request.body->isEmpty()) {
            m_uploadProgress = QObject::connect(reply, &QNetworkReply::uploadProgress, [transfer](qint64, qint64) {
                transfer->lastActivity = Clock::now();
            });
        }
        TransferWatch::shared().add(&m_transfer);
    }

    ~WatchedTransfer()
    {
        QObject::disconnect(m_readyRead);
        QObject::disconnect(m_sslErrors);
        QObject::disconnect(m_uploadProgress);
        TransferWatch::shared().remove(&m_transfer);
    }

    WatchedTransfer(const WatchedTransfer&) = delete;
    WatchedTransfer& operator=(const WatchedTransfer&) = delete;

    Transfer::Ending ending() const { return m_transfer.ending; }
    const QList<QSslError>& sslErrors() const { return m_transfer.sslErrors; }

private:
    Transfer m_transfer;
    QMetaObject::Connection m_readyRead;
    QMetaObject::Connection m_sslErrors;
    QMetaObject::Connection m_uploadProgress;
};

QNetworkRequest::CacheLoadControl cacheLoadControl(HTTPRequest::CachePolicy policy)
{
    switch (policy) {
    case HTTPRequest::CachePolicy::useProtocolCachePolicy:
        return QNetworkRequest::PreferNetwork;
    case HTTPRequest::CachePolicy::reloadIgnoringLocalCacheData:
        return QNetworkRequest::AlwaysNetwork;
    case HTTPRequest::CachePolicy::returnCacheDataElseLoad:
        return QNetworkRequest::PreferCache;
    case HTTPRequest::CachePolicy::returnCacheDataDontLoad:
        return QNetworkRequest::AlwaysCache;
    }
    return QNetworkRequest::PreferNetwork;
}

QNetworkRequest makeNetworkRequest(const HTTPRequest& request,
                                   const std::optional<QSslConfiguration>& tlsConfiguration)
{
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headerFields) {
        const QByteArray rawName = name.toUtf8();
        const QByteArray rawValue = value.toUtf8();
        // A name given twice goes out once, its values joined as HTTP allows.
        if (networkRequest.hasRawHeader(rawName))
            networkRequest.setRawHeader(rawName, networkRequest.rawHeader(rawName) + ", " + rawValue);
        else
            networkRequest.setRawHeader(rawName, rawValue);
    }
    // Qt's default goes without saying: every attribute a request carries costs its
    // transfer time.
    const QNetworkRequest::CacheLoadControl cacheControl = cacheLoadControl(request.cachePolicy);
    if (cacheControl != QNetworkRequest::PreferNetwork)
        networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, cacheControl);
    // Qt would follow a redirect to any host with every header: we decide.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    if (tlsConfiguration)
        networkRequest.setSslConfiguration(*tlsConfiguration);
    return networkRequest;
}

int certificateErrorCode(const QList<QSslError>& errors)
{
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::CertificateExpired:
            return URLError::serverCertificateHasBadDate;
        case QSslError::CertificateNotYetValid:
            return URLError::serverCertificateNotYetValid;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
            return URLError::serverCertificateHasUnknownRoot;
        default:
            break;
        }
    }
    return errors.isEmpty() ? URLError::secureConnectionFailed : URLError::serverCertificateUntrusted;
}

int urlErrorCode(QNetworkReply::NetworkError error, const QList<QSslError>& sslErrors)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return URLError::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return URLError::networkConnectionLost;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return URLError::cannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return URLError::timedOut;
    case QNetworkReply::OperationCanceledError:
        // Only this handler aborts its replies, and it says why; anything else
        // ended the reply from outside.
        return URLError::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return certificateErrorCode(sslErrors);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return URLError::notConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return URLError::httpTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return URLError::redirectToNonExistentLocation;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return URLError::userAuthenticationRequired;
    case QNetworkReply::ProtocolUnknownError:
        return URLError::unsupportedURL;
    case QNetworkReply::ProtocolInvalidOperationError:
        return URLError::badURL;
    case QNetworkReply::ProtocolFailure:
        return URLError::cannotParseResponse;
    default:
        return URLError::unknown;
    }
}

// Failures below HTTP and of a proxy, as opposed to an answer with a status.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

HTTPResponse makeResponse(const QNetworkReply& reply, const QVariant& status)
{
    HTTPResponse response;
    response.url = reply.url();
    if (status.isValid()) {
        response.statusCode = status.toInt();
        for (const auto& [name, value] : reply.rawHeaderPairs())
            response.headerFields.append(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return response;
}

bool isHTTPScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int effectivePort(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

bool isSameOrigin(const QUrl& first, const QUrl& second)
{
    return first.scheme().compare(second.scheme(), Qt::CaseInsensitive) == 0
        && first.host().compare(second.host(), Qt::CaseInsensitive) == 0
        && effectivePort(first) == effectivePort(second);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request that follows a redirect to `target`. A 303, and a 301 or 302 after a POST,
// go on as a GET without body, as browsers (and Qt) do; 307 and 308 repeat the request.
HTTPRequest redirected(HTTPRequest request, int status, QUrl target)
{
    request.url = std::move(target);
    const bool becomesGET = (status == 303 && request.method != QLatin1String("HEAD"))
        || ((status == 301 || status == 302) && request.method == QLatin1String("POST"));
    if (becomesGET) {
        request.method = QStringLiteral("GET");
        request.body.reset();
        request.headerFields.remove(QStringLiteral("Content-Type"));
        request.headerFields.remove(QStringLiteral("Content-Length"));
    }
    return request;
}

} // namespace

// One request sent and its reply read, or why it failed.
struct URLSession::Exchange {
    HTTPReply reply;
    // Where the answer redirects within the origin, when it does.
    std::optional<QUrl> sameOriginRedirect;
};

std::shared_ptr<QNetworkAccessManager> URLSession::sharedSession()
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // Made once on the main thread and kept for the whole run.
    static QNetworkAccessManager* session = new QNetworkAccessManager;
    return std::shared_ptr<QNetworkAccessManager>(session, [](QNetworkAccessManager*) {});
}

URLSession::URLSession(std::shared_ptr<QNetworkAccessManager> urlSession,
                       std::optional<QSslConfiguration> tlsConfiguration, qint64 maximumBodySize,
                       std::chrono::milliseconds maximumCallDuration)
    : m_urlSession(std::move(urlSession)), m_tlsConfiguration(std::move(tlsConfiguration)),
      m_maximumBodySize(maximumBodySize), m_maximumCallDuration(maximumCallDuration)
{
    Q_ASSERT(m_urlSession);
}

QCoro::Task<HTTPReply> URLSession::handleRequest(HTTPRequest request, Core::CancellationToken)
{
    const QUrl originalURL = request.url;
    const Clock::time_point deadline = Clock::now() + m_maximumCallDuration;
    for (int redirects = 0;; ++redirects) {
        Exchange exchanged = co_await exchange(request, deadline);
        if (!exchanged.sameOriginRedirect)
            co_return std::move(exchanged.reply);
        if (redirects >= maximumRedirects)
            throw URLError(URLError::httpTooManyRedirects,
                           QStringLiteral("More than %1 redirects.").arg(maximumRedirects), originalURL);
        request = redirected(std::move(request), *exchanged.reply.response.statusCode,
                             *exchanged.sameOriginRedirect);
    }
}

QCoro::Task<URLSession::Exchange> URLSession::exchange(const HTTPRequest& request, Clock::time_point deadline)
{
    const std::shared_ptr<QNetworkAccessManager> session = m_urlSession;
    const QNetworkRequest networkRequest = makeNetworkRequest(request, m_tlsConfiguration);
    // Custom requests for everything but a plain GET: post() would add a form
    // Content-Type to a POST without body, and deleteResource() cannot carry one.
    // (get() keeps the non-HTTP schemes working.)
    const QByteArray verb = request.method.toUtf8();
    QNetworkReply* sent = nullptr;
    if (request.body)
        sent = session->sendCustomRequest(networkRequest, verb, *request.body);
    else if (verb == "GET")
        sent = session->get(networkRequest);
    else
        sent = session->sendCustomRequest(networkRequest, verb);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
    const qint64 maximumBodySize = m_maximumBodySize;
    const std::chrono::milliseconds maximumCallDuration = m_maximumCallDuration;
    const WatchedTransfer watched(reply.get(), request, deadline, maximumBodySize);

    co_await reply.get();

    switch (watched.ending()) {
    case Transfer::Ending::none:
        break;
    case Transfer::Ending::tooLong:
        throw URLError(URLError::dataLengthExceedsMaximum,
                       QStringLiteral("The answer is longer than %1 bytes.").arg(maximumBodySize),
                       request.url);
    case Transfer::Ending::silent:
        throw URLError(URLError::timedOut,
                       QStringLiteral("Nothing arrived for %1 ms.").arg(request.timeout.count()), request.url);
    case Transfer::Ending::overdue:
        throw URLError(URLError::timedOut,
                       QStringLiteral("The call lasted longer than %1 ms.").arg(maximumCallDuration.count()),
                       request.url);
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered = error == QNetworkReply::NoError || (status.isValid() && !isTransportFailure(error));
    if (!answered)
        throw URLError(urlErrorCode(error, watched.sslErrors()), reply->errorString(), request.url);
    if (!status.isValid() && isHTTPScheme(reply->url()))
        throw Error(Error::Case::invalidURLSessionResponse);
    HTTPResponse response = makeResponse(*reply, status);
    Exchange exchanged{HTTPReply{reply->readAll(), std::move(response)}, std::nullopt};
    if (status.isValid() && isRedirect(status.toInt()) && reply->hasRawHeader("Location")) {
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (target.isValid() && isSameOrigin(target, request.url))
            exchanged.sameOriginRedirect = target;
    }
    co_return exchanged;
}

} // namespace HTTP::RequestHandlers
