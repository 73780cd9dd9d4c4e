#pragma once

#include "HTTP/HTTPHeaderFields.h"
#include "HTTP/Method.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// One HTTP request as the handler chain passes it along: a plain value, so a
// decorator can send an identical copy again.
struct HTTPRequest {
    enum class CachePolicy {
        useProtocolCachePolicy,
        reloadIgnoringLocalCacheData,
        returnCacheDataElseLoad,
        returnCacheDataDontLoad,
    };

    static constexpr std::chrono::milliseconds defaultTimeout{60'000};

    HTTPRequest() = default;
    explicit HTTPRequest(QUrl url, HTTP::Method method = HTTP::Method::get)
        : url(std::move(url)), method(HTTP::rawValue(method))
    {
    }

    QUrl url;
    QString method = QStringLiteral("GET");
    HTTPHeaderFields headerFields;
    std::optional<QByteArray> body;
    // Longest silence allowed while the transfer is under way.
    std::chrono::milliseconds timeout = defaultTimeout;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;

    // What log lines show for the request: its URL.
    QString description() const { return url.toString(QUrl::FullyEncoded); }

    friend bool operator==(const HTTPRequest&, const HTTPRequest&) = default;
};
