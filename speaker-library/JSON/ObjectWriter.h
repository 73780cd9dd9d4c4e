#pragma once

#include "JSON/Reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace JSON {

// Builds one JSON object member by member. Absent optional members are left out,
// never written as null.
class ObjectWriter {
public:
    template <typename T>
    ObjectWriter& required(std::string_view key, const T& value)
    {
        m_object.emplace(std::string(key), Coding<T>::encode(value));
        return *this;
    }

    template <typename T>
    ObjectWriter& optional(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            required(key, *value);
        return *this;
    }

    Value take() { return Value(std::move(m_object)); }

private:
    Value::object_t m_object;
};

} // namespace JSON
