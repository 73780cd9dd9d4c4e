#pragma once

// The six steps of a speaker connection that a user of the library may observe or
// replace (NodraSession::Configuration), each handed the speaker's serial number
// first, so one configuration serves every session of an account. A `value` hook
// replaces the built-in step; a `map` hook receives the built-in step and may wrap
// it. Hooks are resolved where they are used: the request, challenge, opened and
// closed hooks once per connection attempt, the send hook once per opened socket,
// the receive hook whenever the JSON-RPC client sets its receiver.

#include "Core/Customizable.h"
#include "Core/Result.h"
#include "Errors/Backoff.h"
#include "Resources/ResourceBundle.h"
#include "Storage/Identifiers.h"
#include "WebSocket/AuthenticationChallenge.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

struct NodraSessionConfiguration {
    using SerialNumber = Storage::NodraSerialNumber;
    using ChallengeAnswer = std::pair<AuthenticationChallenge::Disposition,
                                      std::optional<AuthenticationChallenge::Credential>>;

    // The request that opens the connection to the URL.
    using BuildRequest = std::function<QNetworkRequest(SerialNumber, QUrl)>;
    // The answer to a TLS server-trust challenge of the connection, at its own pace; a
    // failure cancels the challenge. A coroutine given here may rely on its function
    // object until it ends: the connection keeps it alive meanwhile.
    using HandleAuthChallenge = std::function<QCoro::Task<ChallengeAnswer>(SerialNumber, AuthenticationChallenge)>;
    using OpenedCallback = std::function<void(SerialNumber)>;
    // With the error the connection ended with, if any.
    using ClosedCallback = std::function<void(SerialNumber, std::exception_ptr)>;
    // One outgoing message; the completion must be called once.
    using Send = std::function<void(SerialNumber, QByteArray, Core::Completion<void>)>;
    // Every received message and every receive failure.
    using ReceiveCallback = std::function<void(SerialNumber, Core::Result<QByteArray>)>;

    // Built-in: a request for the URL with a time-out of 60 seconds and no header.
    Core::Customizable<BuildRequest> buildRequest = Core::Customizable<BuildRequest>::useDefault();
    // Built-in: the speaker's chain must verify up to one of the six anchors of
    // anchorBundle, and its leaf must name the serial number.
    Core::Customizable<HandleAuthChallenge> handleAuthChallenge = Core::Customizable<HandleAuthChallenge>::useDefault();
    // Built-in: nothing.
    Core::Customizable<OpenedCallback> openedCallback = Core::Customizable<OpenedCallback>::useDefault();
    // Built-in: nothing.
    Core::Customizable<ClosedCallback> closedCallback = Core::Customizable<ClosedCallback>::useDefault();
    // Built-in: the socket sends the message.
    Core::Customizable<Send> send = Core::Customizable<Send>::useDefault();
    // Built-in: the result goes to the JSON-RPC client's receiver (dropped before it has one).
    Core::Customizable<ReceiveCallback> receiveCallback = Core::Customizable<ReceiveCallback>::useDefault();

    // Not hooks but what tests replace: the bundle the built-in challenge answer reads
    // the six anchors from, afresh for every challenge ...
    ResourceBundle anchorBundle = ResourceBundle::module();
    // ... and the session's clocks: the sleep of its reconnect waits and of the bounded
    // waits of its calls (the main thread's timers when absent), and the jitter of the
    // reconnect back-off.
    std::optional<Core::Sleep> sleep;
    Backoff::Jitter jitter = Backoff::randomJitter();

    static constexpr int requestTimeoutMilliseconds = 60'000;
    static BuildRequest defaultBuildRequest();
    static OpenedCallback defaultOpenedCallback();
    static ClosedCallback defaultClosedCallback();
};
