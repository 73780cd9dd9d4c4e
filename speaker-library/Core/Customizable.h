#pragma once

#include <functional>
#include <utility>
#include <variant>

namespace Core {

// A library default that a user may replace (`value`) or transform (`map`).
// The default is built only when needed: never for `value`, once for `map`.
template <typename T>
class Customizable {
public:
    using Transform = std::function<T(T)>;

    static Customizable value(T replacement) { return Customizable(std::move(replacement)); }
    static Customizable map(Transform transform) { return Customizable(std::move(transform)); }
    // Keeps the default unchanged (a map with the identity).
    static Customizable useDefault()
    {
        return map([](T original) { return original; });
    }

    bool isValue() const { return m_content.index() == 0; }

    // The held value, or the transform applied to the default that makeDefault builds.
    template <typename MakeDefault>
    T resolve(MakeDefault&& makeDefault) const
    {
        if (const T* replacement = std::get_if<0>(&m_content))
            return *replacement;
        return std::get<1>(m_content)(std::forward<MakeDefault>(makeDefault)());
    }

private:
    explicit Customizable(T replacement) : m_content(std::in_place_index<0>, std::move(replacement)) {}
    explicit Customizable(Transform transform) : m_content(std::in_place_index<1>, std::move(transform)) {}

    std::variant<T, Transform> m_content;
};

} // namespace Core
