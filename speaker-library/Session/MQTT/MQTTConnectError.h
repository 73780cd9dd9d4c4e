#pragma once

#include "Errors/AttributedError.h"

// The broker answered the connection request with a refusal (MQTT 5 reason code).
class MQTTConnectError : public AttributedError {
public:
    explicit MQTTConnectError(int reasonCode);

    int reasonCode() const { return m_reasonCode; }
    // Bad user name or password, or not authorised: the credentials were refused.
    bool isAuthenticationFailure() const;

    ErrorAttributes attributes() const override { return {}; }
    QString typeName() const override { return QStringLiteral("MQTTConnectError"); }
    QString description() const override;

private:
    int m_reasonCode;
};
