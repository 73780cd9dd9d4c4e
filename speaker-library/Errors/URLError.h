#pragma once

#include "Errors/AttributedError.h"

#include <QString>
#include <QUrl>

// A failure of the HTTP transport below the HTTP answer (connection, TLS, time-out),
// with the numeric codes the retry rules and callers know.
class URLError : public AttributedError {
public:
    enum Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        redirectToNonExistentLocation = -1010,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        cannotParseResponse = -1017,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        serverCertificateHasBadDate = -1201,
        serverCertificateUntrusted = -1202,
        serverCertificateHasUnknownRoot = -1203,
        serverCertificateNotYetValid = -1204,
        clientCertificateRejected = -1205,
        clientCertificateRequired = -1206,
    };

    explicit URLError(int code, QString message = {}, QUrl failingURL = {});

    int code() const { return m_code; }
    const QString& message() const { return m_message; }
    const QUrl& failingURL() const { return m_failingURL; }

    // Transient for a time-out and a connection lost on the way.
    ErrorAttributes attributes() const override;
    QString typeName() const override { return QStringLiteral("URLError"); }
    QString description() const override;

private:
    int m_code;
    QString m_message;
    QUrl m_failingURL;
};
