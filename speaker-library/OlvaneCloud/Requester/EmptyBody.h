// The requester's header includes this one where the nested type is needed; the
// guard sits below the parent include so that either may be included first.
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#ifndef NODRA_OLVANECLOUD_REQUESTER_EMPTYBODY_H
#define NODRA_OLVANECLOUD_REQUESTER_EMPTYBODY_H

#include "JSON/Coding.h"

// The body type of requests that carry no body; passed as absent, it never
// reaches the wire. Written anyway, it is "{}".
struct OlvaneCloudRequester::EmptyBody {
    struct CodingKeys {};

    JSON::Value toJSON() const { return JSON::Value::object(); }
};

#endif // NODRA_OLVANECLOUD_REQUESTER_EMPTYBODY_H
