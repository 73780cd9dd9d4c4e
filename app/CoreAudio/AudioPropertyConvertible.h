#pragma once

// Values made from a property's raw bytes: one specialisation per value type, each
// with `static T fromPropertyData(const std::byte* data, std::size_t size)`, which
// throws the type's own error for bytes that do not make a value.

#include "Core/Error.h"

#include <QString>

#include <concepts>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

template <typename T>
struct AudioPropertyConvertible;

template <typename T>
concept AudioPropertyValue = requires(const std::byte* data, std::size_t size) {
    { AudioPropertyConvertible<T>::fromPropertyData(data, size) } -> std::same_as<T>;
};

// An array of fixed-size elements: as many whole elements as the bytes hold, in
// order; bytes left over are ignored.
template <typename Element>
    requires std::is_trivially_copyable_v<Element> && (sizeof(Element) > 0)
struct AudioPropertyConvertible<std::vector<Element>> {
    static std::vector<Element> fromPropertyData(const std::byte* data, std::size_t size)
    {
        std::vector<Element> elements(size / sizeof(Element));
        if (!elements.empty())
            std::memcpy(elements.data(), data, elements.size() * sizeof(Element));
        return elements;
    }
};

// Text properties (a device's name) are plain UTF-8 bytes in this layer, without a
// terminator; there is no object reference to resolve.
class TextPropertyError : public Core::Error {
public:
    enum class Case { invalidUTF8 };
    explicit TextPropertyError(Case errorCase = Case::invalidUTF8) : m_case(errorCase) {}
    Case errorCase() const { return m_case; }
    QString typeName() const override { return QStringLiteral("TextPropertyError"); }
    QString description() const override { return QStringLiteral("invalidUTF8"); }

private:
    Case m_case;
};

template <>
struct AudioPropertyConvertible<QString> {
    static QString fromPropertyData(const std::byte* data, std::size_t size);
};
