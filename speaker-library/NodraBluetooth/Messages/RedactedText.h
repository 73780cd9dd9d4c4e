#pragma once

#include <QString>

namespace NodraBluetooth::Messages {

// What a logged copy shows in place of a secret.
inline const QString redactedText = QStringLiteral("<redacted>");

} // namespace NodraBluetooth::Messages
