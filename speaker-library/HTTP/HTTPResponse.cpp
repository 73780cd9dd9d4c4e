/*
 * Formats a response for log lines: a short form when there is no status code, otherwise status
 * and headers with secret values hidden.
 */
#include "HTTP/HTTPResponse.h"

#include "HTTP/HTTPHeaderRedaction.h"

QString HTTPResponse::description() const
{
    // Concatenated rather than arg()-filled: URLs carry %-escapes.
    if (!statusCode)
        return QLatin1String("URLResponse { URL: ") + url.toString(QUrl::FullyEncoded) + QLatin1String(" }");
    // For example: HTTPResponse { URL: ... } { Status Code: 200, Headers [:] }.
    return QLatin1String("HTTPResponse { URL: ") + url.toString(QUrl::FullyEncoded)
        + QLatin1String(" } { Status Code: ") + QString::number(*statusCode)
        + QLatin1String(", Headers ") + HTTPHeaderRedaction::describe(headerFields)
        + QLatin1String(" }");
}
