#pragma once

#include "Core/Publisher.h"

#include <QString>

// Content that knows whether its room is reachable; the toolbar's connection
// indicator follows it.
class SourceTitlePublishing {
public:
    virtual ~SourceTitlePublishing() = default;

    // The content's full title: the current one at once, then every change.
    virtual Core::Publisher<QString> fullTitlePublisher() const = 0;
    // Whether the room's primary speaker is connected: the current value at once,
    // then every change. Delivers on the main thread.
    virtual Core::Publisher<bool> isConnectedPublisher() const = 0;
};
