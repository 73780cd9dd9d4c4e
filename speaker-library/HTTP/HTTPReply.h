#pragma once

#include "HTTP/HTTPResponse.h"

#include <QByteArray>

// What a handled request gives back: the body and the response it came with.
struct HTTPReply {
    QByteArray body;
    HTTPResponse response;

    friend bool operator==(const HTTPReply&, const HTTPReply&) = default;
};
