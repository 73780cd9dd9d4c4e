#pragma once

#include "HTTP/HTTPHeaderFields.h"

#include <QString>
#include <QUrl>

#include <optional>

// The answer's envelope without its body. A response of a scheme other than HTTP
// has no status code and no header fields.
struct HTTPResponse {
    QUrl url;
    std::optional<int> statusCode;
    HTTPHeaderFields headerFields;

    bool isHTTP() const { return statusCode.has_value(); }

    // What log lines show: URL, status and header fields, secret values hidden.
    QString description() const;

    friend bool operator==(const HTTPResponse&, const HTTPResponse&) = default;
};
