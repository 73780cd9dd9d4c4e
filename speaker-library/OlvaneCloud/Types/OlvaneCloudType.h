#pragma once

// What every cloud record offers: strict JSON coding, equality and hashing, the
// copy that is logged in its place, and its text form for log lines.

#include "JSON/Coding.h"
#include "ValueTypes/Hasher.h"
#include "ValueTypes/TextForm.h"
#include "logging/Logger.h"

#include <QString>

#include <concepts>

namespace OlvaneCloud::Types {

template <typename T>
concept OlvaneCloudType = requires(const T& record, const JSON::Reader& reader) {
    { T::fromJSON(reader) } -> std::same_as<T>;
    { record.toJSON() } -> std::same_as<JSON::Value>;
    { record == record } -> std::convertible_to<bool>;
    { qHash(record, size_t(0)) } -> std::convertible_to<size_t>;
    { record.redacted() } -> std::same_as<T>;
    { record.description() } -> std::convertible_to<QString>;
};

// What a redacted copy shows in place of a secret.
inline const QString redactedText = QStringLiteral("<redacted>");

// The logger the records share ("com.olvane.NodraTower.OlvaneCloudTypes"), made on first use.
const Logging::Logger& logger();

} // namespace OlvaneCloud::Types
