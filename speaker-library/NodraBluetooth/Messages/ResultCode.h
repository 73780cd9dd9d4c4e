#pragma once

#include "JSON/Coding.h"

#include <QString>

#include <optional>

namespace NodraBluetooth::Messages {

// The speaker's result code, written as its text ("noerr", "prserr", ...).
enum class ResultCode {
    noError,
    parseError,
    invalidSize,
    invalidRequest,
    invalidArgument,
    invalidSSID,
    badSSID,
    invalidPassphrase,
    badPassphrase,
    passphraseRequired,
    alreadyConnected,
    operationTimedOut,
    operationAborted,
    unknownError,
};

QString text(ResultCode code);
// Exactly one of the texts (case-sensitive); none for anything else.
std::optional<ResultCode> resultCodeFromText(const QString& text);
// The case name, for log lines.
QString description(ResultCode code);

} // namespace NodraBluetooth::Messages

// Read as its text; any other text is a decoding error (there is no fallback case).
template <>
struct JSON::Coding<NodraBluetooth::Messages::ResultCode> {
    static NodraBluetooth::Messages::ResultCode decode(const JSON::Reader& reader);
    static JSON::Value encode(NodraBluetooth::Messages::ResultCode code);
};
