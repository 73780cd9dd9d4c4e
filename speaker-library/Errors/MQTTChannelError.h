#pragma once

#include "Errors/AttributedError.h"

#include <QString>

#include <chrono>

// A failure of the notification client's network channel. Only a connect
// time-out is worth an immediate retry.
class MQTTChannelError : public AttributedError {
public:
    enum class Case {
        connectTimeout,   // carries the time-out that passed
        connectionRefused,
        alreadyClosed,
        ioOnClosedChannel,
        eof,
        other,            // any other failure of the channel; see message()
    };

    explicit MQTTChannelError(Case errorCase, QString message = {});
    static MQTTChannelError connectTimeout(std::chrono::milliseconds timeout);

    Case errorCase() const { return m_case; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    const QString& message() const { return m_message; }

    ErrorAttributes attributes() const override;
    QString typeName() const override { return QStringLiteral("MQTTChannelError"); }
    QString description() const override;

private:
    Case m_case;
    std::chrono::milliseconds m_timeout{0};
    QString m_message;
};
