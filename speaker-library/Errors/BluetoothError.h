#pragma once

#include "Errors/AttributedError.h"

#include <QString>

// A failure of the Bluetooth LE central, by its numeric code (0 unspecified,
// 3 not connected, 6 connection timed out, 7 peripheral disconnected,
// 10 connection failed, ...).
class BluetoothError : public AttributedError {
public:
    explicit BluetoothError(int code, QString message = {});

    int code() const { return m_code; }
    const QString& message() const { return m_message; }

    // Transient for the codes of a connection that may come back: 0, 3, 6, 7, 10.
    ErrorAttributes attributes() const override;
    QString typeName() const override { return QStringLiteral("BluetoothError"); }
    QString description() const override;

private:
    int m_code;
    QString m_message;
};
