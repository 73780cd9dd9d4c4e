#include "HTTP/RequestHandlers/URLSession.h"

#include "Core/MainThread.h"
#include "Errors/URLError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

#include <qcoro/qcoronetworkreply.h>

namespace HTTP::RequestHandlers {

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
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
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                                cacheLoadControl(request.cachePolicy));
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
        // Nothing here aborts a reply; Qt ends one this way when its transfer
        // time-out passes.
        return URLError::timedOut;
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
                       std::optional<QSslConfiguration> tlsConfiguration, qint64 maximumBodySize)
    : m_urlSession(std::move(urlSession)), m_tlsConfiguration(std::move(tlsConfiguration)),
      m_maximumBodySize(maximumBodySize)
{
    Q_ASSERT(m_urlSession);
}

QCoro::Task<HTTPReply> URLSession::handleRequest(HTTPRequest request, Core::CancellationToken)
{
    const QUrl originalURL = request.url;
    for (int redirects = 0;; ++redirects) {
        Exchange exchanged = co_await exchange(request);
        if (!exchanged.sameOriginRedirect)
            co_return std::move(exchanged.reply);
        if (redirects >= maximumRedirects)
            throw URLError(URLError::httpTooManyRedirects,
                           QStringLiteral("More than %1 redirects.").arg(maximumRedirects), originalURL);
        request = redirected(std::move(request), *exchanged.reply.response.statusCode,
                             *exchanged.sameOriginRedirect);
    }
}

QCoro::Task<URLSession::Exchange> URLSession::exchange(HTTPRequest request)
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
    auto sslErrors = std::make_shared<QList<QSslError>>();
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [sslErrors](const QList<QSslError>& errors) { *sslErrors += errors; });
    // A body above the bound ends the transfer as soon as it shows: by its announced
    // length or by what has arrived.
    auto tooLong = std::make_shared<bool>(false);
    const qint64 maximumBodySize = m_maximumBodySize;
    QNetworkReply* watched = reply.get();
    QObject::connect(watched, &QNetworkReply::downloadProgress, watched,
                     [watched, tooLong, maximumBodySize](qint64 received, qint64 total) {
                         if (!*tooLong && (received > maximumBodySize || total > maximumBodySize)) {
                             *tooLong = true;
                             watched->abort();
                         }
                     });

    co_await reply.get();

    if (*tooLong)
        throw URLError(URLError::dataLengthExceedsMaximum,
                       QStringLiteral("The answer is longer than %1 bytes.").arg(maximumBodySize),
                       request.url);
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered = error == QNetworkReply::NoError || (status.isValid() && !isTransportFailure(error));
    if (!answered)
        throw URLError(urlErrorCode(error, *sslErrors), reply->errorString(), request.url);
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
