#pragma once

#include "Errors/Backoff.h"

#include <exception>
#include <functional>
#include <memory>

// Paces the reconnects of a long-lived connection: the owner reports what happens
// to the connection and the advisor calls shouldRetryCallback after a growing,
// jittered, capped delay. Used on the main thread. Destroying the advisor withdraws
// the retries still pending.
class RetryAdvisor {
public:
    explicit RetryAdvisor(double maxDelay, Backoff backoff = {});
    ~RetryAdvisor();
    RetryAdvisor(const RetryAdvisor&) = delete;
    RetryAdvisor& operator=(const RetryAdvisor&) = delete;

    // What a due retry runs: the one in place when it falls due.
    std::function<void()> shouldRetryCallback() const;
    void setShouldRetryCallback(std::function<void()> callback);

    // The connection is up.
    void succeeded();
    // A connection attempt failed or the connection went down.
    void failed(std::exception_ptr error = nullptr);
    // Something that bears on reaching the peer changed.
    void stateChanged();

    bool isConnected() const;
    qint64 attempts() const;
    double maxDelay() const { return m_maxDelay; }

private:
    void scheduleRetry();

    struct State;
    static QCoro::Task<void> retryLater(Core::Sleep sleep, std::chrono::milliseconds delay,
                                        Core::CancellationToken token, std::weak_ptr<State> weakState);

    std::shared_ptr<State> m_state;
    const double m_maxDelay;
    Backoff m_backoff;
};
