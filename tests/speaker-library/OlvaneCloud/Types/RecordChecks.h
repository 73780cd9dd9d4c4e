#pragma once

// Checks shared by the record tests: a record's key table against its JSON, and
// what dropping or nulling each key does.

#include "JSON/Coding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace RecordChecks {

inline JSON::Value json(const char* text)
{
    return JSON::parse(QByteArray(text));
}

// Decodes, or gives the failure's kind and path.
template <typename T>
std::optional<JSON::DecodingError> failureOf(const JSON::Value& value)
{
    try {
        JSON::decode<T>(value);
    } catch (const JSON::DecodingError& error) {
        return error;
    }
    return std::nullopt;
}

// `full` has every field present and `fullJSON` is its JSON. Checks both
// directions (comparing parsed JSON, never text), that unknown members are
// ignored and dropped, that each required key missing or null fails under that key,
// and that each optional key missing or null reads as absent and is left out.
template <typename T>
void checkKeyTable(const T& full, const JSON::Value& fullJSON,
                   const std::vector<std::string>& requiredKeys,
                   const std::vector<std::string>& optionalKeys)
{
    EXPECT_EQ(JSON::decode<T>(fullJSON), full);
    EXPECT_EQ(JSON::encodeValue(full), fullJSON);
    EXPECT_EQ(JSON::decode<T>(JSON::parse(JSON::encode(full))), full);

    std::size_t keyCount = requiredKeys.size() + optionalKeys.size();
    EXPECT_EQ(fullJSON.size(), keyCount) << "the key table names every member";

    JSON::Value extra = fullJSON;
    extra["a_future_member"] = json(R"({"nested": [1, 2]})");
    EXPECT_EQ(JSON::decode<T>(extra), full);
    EXPECT_EQ(JSON::encodeValue(JSON::decode<T>(extra)), fullJSON);

    for (const std::string& key : requiredKeys) {
        SCOPED_TRACE("required key " + key);
        JSON::Value missing = fullJSON;
        missing.erase(key);
        auto error = failureOf<T>(missing);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), JSON::DecodingError::Kind::keyNotFound);
        EXPECT_EQ(error->codingPath().last().stringValue, QString::fromStdString(key));

        JSON::Value null = fullJSON;
        null[key] = nullptr;
        error = failureOf<T>(null);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), JSON::DecodingError::Kind::valueNotFound);
        EXPECT_EQ(error->codingPath().first().stringValue, QString::fromStdString(key));
    }

    for (const std::string& key : optionalKeys) {
        SCOPED_TRACE("optional key " + key);
        JSON::Value missing = fullJSON;
        missing.erase(key);
        const T withoutKey = JSON::decode<T>(missing);
        EXPECT_NE(withoutKey, full);
        EXPECT_EQ(JSON::encodeValue(withoutKey), missing);

        JSON::Value null = fullJSON;
        null[key] = nullptr;
        EXPECT_EQ(JSON::decode<T>(null), withoutKey);
    }

    EXPECT_EQ(qHash(JSON::decode<T>(fullJSON), 7), qHash(full, 7));
}

// A required or optional member holding another JSON type fails as typeMismatch.
template <typename T>
void checkMismatch(const JSON::Value& fullJSON, const std::string& key, JSON::Value wrong)
{
    SCOPED_TRACE("mistyped key " + key);
    JSON::Value mistyped = fullJSON;
    mistyped[key] = std::move(wrong);
    const auto error = failureOf<T>(mistyped);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), JSON::DecodingError::Kind::typeMismatch);
}

} // namespace RecordChecks
