/*
 * Names the HTTP status codes as an int-backed enum whose values are the codes themselves.
 * Converting a case to a number is a plain cast, while converting a number to a case goes through
 * the shared list of all cases.
 */
#pragma once

#include <array>
#include <optional>

namespace HTTP {

// The HTTP status codes the system knows by name. (continue_ carries an
// underscore only because continue is a C++ keyword.)
enum class StatusCode : int {
    continue_ = 100,
    switchingProtocol = 101,
    processing = 102,
    earlyHints = 103,

    ok = 200,
    created = 201,
    accepted = 202,
    nonAuthoritativeInformation = 203,
    noContent = 204,
    resetContent = 205,
    partialContent = 206,
    multiStatus = 207,
    alreadyReported = 208,
    // 226 stands apart from the 200 to 208 run; 209 to 225 have no case.
    IMUsed = 226,

    multipleChoice = 300,
    movedPermanently = 301,
    found = 302,
    seeOther = 303,
    notModified = 304,
    // 305 and 306 are skipped, so those numbers map to nothing.
    temporaryRedirect = 307,
    permanentRedirect = 308,

    badRequest = 400,
    unauthorized = 401,
    paymentRequired = 402,
    forbidden = 403,
    notFound = 404,
    methodNotAllowed = 405,
    notAcceptable = 406,
    proxyAuthenticationRequired = 407,
    requestTimeout = 408,
    conflict = 409,
    gone = 410,
    lengthRequired = 411,
    preconditionFailed = 412,
    payloadTooLarge = 413,
    uriTooLong = 414,
    unsupportedMediaType = 415,
    rangeNotSatisfiable = 416,
    expectationFailed = 417,
    imATeapot = 418,
    // 419, 420, 427, 430 and 432 to 450 have no case.
    misdirectedRequest = 421,
    unprocessibleEntity = 422,
    locked = 423,
    failedDependency = 424,
    tooEarly = 425,
    upgradeRequired = 426,
    preconditionRequired = 428,
    tooManyRequests = 429,
    requestHeaderFieldsTooLarge = 431,
    unavailableForLegalReasons = 451,

    internalServerError = 500,
    notImplemented = 501,
    badGateway = 502,
    serviceUnavailable = 503,
    gatewayTimeout = 504,
    httpVersionNotSupported = 505,
    variantAlsoNegotiates = 506,
    insufficientStorage = 507,
    loopDetected = 508,
    // 509 has no case.
    notExtended = 510,
    networkAuthenticationRequired = 511,
};

// Every case, in the order above.
extern const std::array<StatusCode, 61> allStatusCodes;

// Every case converts to a number. The reverse can fail, so it goes through statusCodeFromRawValue
// instead of a cast.
constexpr int rawValue(StatusCode code) { return static_cast<int>(code); }
// The named case of a code, or nothing (305, 306, 509, 0, 600, ...).
std::optional<StatusCode> statusCodeFromRawValue(int code);

} // namespace HTTP
