/*
 * Keeps a list of every named status code in declaration order. statusCodeFromRawValue uses it to
 * map a raw integer back to its named case by a linear search.
 */
#include "HTTP/StatusCode.h"

#include <algorithm>

namespace HTTP {

// This array is the only thing statusCodeFromRawValue searches, so a case left out here is never
// found, even though the enum declares it. The 61 entries match the 61 enumerators one to one.
const std::array<StatusCode, 61> allStatusCodes = {
    StatusCode::continue_,
    StatusCode::switchingProtocol,
    StatusCode::processing,
    StatusCode::earlyHints,
    StatusCode::ok,
    StatusCode::created,
    StatusCode::accepted,
    StatusCode::nonAuthoritativeInformation,
    StatusCode::noContent,
    StatusCode::resetContent,
    StatusCode::partialContent,
    StatusCode::multiStatus,
    StatusCode::alreadyReported,
    StatusCode::IMUsed,
    StatusCode::multipleChoice,
    StatusCode::movedPermanently,
    StatusCode::found,
    StatusCode::seeOther,
    StatusCode::notModified,
    StatusCode::temporaryRedirect,
    StatusCode::permanentRedirect,
    StatusCode::badRequest,
    StatusCode::unauthorized,
    StatusCode::paymentRequired,
    StatusCode::forbidden,
    StatusCode::notFound,
    StatusCode::methodNotAllowed,
    StatusCode::notAcceptable,
    StatusCode::proxyAuthenticationRequired,
    StatusCode::requestTimeout,
    StatusCode::conflict,
    StatusCode::gone,
    StatusCode::lengthRequired,
    StatusCode::preconditionFailed,
    StatusCode::payloadTooLarge,
    StatusCode::uriTooLong,
    StatusCode::unsupportedMediaType,
    StatusCode::rangeNotSatisfiable,
    StatusCode::expectationFailed,
    StatusCode::imATeapot,
    StatusCode::misdirectedRequest,
    StatusCode::unprocessibleEntity,
    StatusCode::locked,
    StatusCode::failedDependency,
    StatusCode::tooEarly,
    StatusCode::upgradeRequired,
    StatusCode::preconditionRequired,
    StatusCode::tooManyRequests,
    StatusCode::requestHeaderFieldsTooLarge,
    StatusCode::unavailableForLegalReasons,
    StatusCode::internalServerError,
    StatusCode::notImplemented,
    StatusCode::badGateway,
    StatusCode::serviceUnavailable,
    StatusCode::gatewayTimeout,
    StatusCode::httpVersionNotSupported,
    StatusCode::variantAlsoNegotiates,
    StatusCode::insufficientStorage,
    StatusCode::loopDetected,
    StatusCode::notExtended,
    StatusCode::networkAuthenticationRequired,
};

std::optional<StatusCode> statusCodeFromRawValue(int code)
{
    // Compares each entry's raw value with the given code, at most 61 comparisons per call. The
    // enum values are distinct, so at most one entry can match.
    const auto found = std::find_if(allStatusCodes.begin(), allStatusCodes.end(),
                                    [code](StatusCode known) { return rawValue(known) == code; });
    // Codes with no named case end here, such as 306, 509 or a negative number.
    if (found == allStatusCodes.end())
        return std::nullopt;
    // For example, 404 returns StatusCode::notFound and 308 returns permanentRedirect.
    return *found;
}

} // namespace HTTP
