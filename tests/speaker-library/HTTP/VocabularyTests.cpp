/*
 * Checks the HTTP vocabulary. Status codes go to their numbers and back, and unknown numbers are
 * rejected. Methods match only their exact text. Header fields replace and merge names without
 * regard to case while keeping their order. Request and response descriptions show the URL, and
 * the response description hides the Set-Cookie value while showing Content-Type.
 */
#include "HTTP/HTTPHeaderFields.h"
#include "HTTP/HTTPRequest.h"
#include "HTTP/HTTPResponse.h"
#include "HTTP/Method.h"
#include "HTTP/StatusCode.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <set>

using HTTP::StatusCode;

TEST(HTTPVocabulary, StatusCodesByNumber)
{
    // The list holds 61 codes and the set built below also holds 61, so no two codes share a
    // number.
    EXPECT_EQ(HTTP::allStatusCodes.size(), 61u);
    std::set<int> codes;
    for (StatusCode code : HTTP::allStatusCodes) {
        codes.insert(HTTP::rawValue(code));
        // Each code must come back from its own number, so the lookup and rawValue agree for every
        // listed code.
        EXPECT_EQ(HTTP::statusCodeFromRawValue(HTTP::rawValue(code)), code);
    }
    EXPECT_EQ(codes.size(), 61u);
    EXPECT_EQ(HTTP::statusCodeFromRawValue(418), StatusCode::imATeapot);
    EXPECT_EQ(HTTP::statusCodeFromRawValue(422), StatusCode::unprocessibleEntity);
    EXPECT_EQ(HTTP::allStatusCodes.front(), StatusCode::continue_);
    EXPECT_EQ(HTTP::allStatusCodes.back(), StatusCode::networkAuthenticationRequired);
    // These include numbers inside the usual ranges (305, 306, 509) as well as zero, negative and
    // out-of-range numbers; each must give nullopt, and the streamed number names the case that
    // failed.
    for (int unknown : {0, 305, 306, 509, 600, -200})
        EXPECT_EQ(HTTP::statusCodeFromRawValue(unknown), std::nullopt) << unknown;
}

TEST(HTTPVocabulary, MethodsByExactText)
{
    EXPECT_EQ(HTTP::methodFromRawValue(u"DELETE"), HTTP::Method::delete_);
    // The lookup is case-sensitive, so lower-case "get" finds nothing.
    EXPECT_EQ(HTTP::methodFromRawValue(u"get"), std::nullopt);
    EXPECT_EQ(HTTP::methodFromRawValue(u"PATCH"), std::nullopt);
    QStringList texts;
    for (HTTP::Method method : HTTP::allMethods)
        texts.append(HTTP::rawValue(method));
    // allMethods lists exactly these four, in this order.
    EXPECT_EQ(texts, QStringList({"GET", "POST", "PUT", "DELETE"}));
}

TEST(HTTPVocabulary, HeaderFieldsKeepOrderAndCompareNamesWithoutCase)
{
    HTTPHeaderFields fields;
    fields.setValue(QStringLiteral("Accept"), QStringLiteral("text/plain"));
    fields.setValue(QStringLiteral("X-Trace"), QStringLiteral("1"));
    // A name that differs only in case replaces the earlier entry in place: it stays ahead of
    // X-Trace but takes the new spelling "accept" and the new value.
    fields.setValue(QStringLiteral("accept"), QStringLiteral("application/json"));
    EXPECT_EQ(fields.fields(), (QList<HTTPHeaderFields::Field>{{"accept", "application/json"}, {"X-Trace", "1"}}));
    fields.append(QStringLiteral("Set-Cookie"), QStringLiteral("a=1"));
    fields.append(QStringLiteral("set-cookie"), QStringLiteral("b=2"));
    // append keeps both entries, and value joins them with ", " in the order they were appended,
    // matching the name without regard to case.
    EXPECT_EQ(fields.value(QStringLiteral("SET-COOKIE")), QStringLiteral("a=1, b=2"));
    EXPECT_EQ(fields.value(QStringLiteral("Missing")), std::nullopt);
    fields.remove(QStringLiteral("set-COOKIE"));
    // remove drops both Set-Cookie entries, leaving accept and X-Trace.
    EXPECT_EQ(fields.size(), 2);
}

TEST(HTTPVocabulary, DescriptionsNameTheURLAndHideSecrets)
{
    HTTPRequest request(QUrl(QStringLiteral("https://127.0.0.1:8443/v1/places?name=a%20b")));
    // The description is the URL exactly as given, with its percent-encoding kept.
    EXPECT_EQ(request.description(), QStringLiteral("https://127.0.0.1:8443/v1/places?name=a%20b"));
    // A request built from a URL alone defaults to GET with a 60-second timeout.
    EXPECT_EQ(request.method, QStringLiteral("GET"));
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));

    HTTPResponse response{request.url, 200, {{"Content-Type", "application/json"}, {"Set-Cookie", "sid=42"}}};
    // The headers appear in the order given, and only the Set-Cookie value is replaced.
    EXPECT_EQ(response.description(),
              QStringLiteral("HTTPResponse { URL: https://127.0.0.1:8443/v1/places?name=a%20b } { Status Code: 200, "
                             "Headers [\"Content-Type\": \"application/json\", \"Set-Cookie\": \"<redacted>\"] }"));
    // A response with a data: URL and no status code does not count as HTTP.
    EXPECT_FALSE((HTTPResponse{QUrl(QStringLiteral("data:,x")), std::nullopt, {}}).isHTTP());
}
