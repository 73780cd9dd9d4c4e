#pragma once

// The text form of values in log lines: a text in double quotes, a record as its
// type name with its fields in parentheses, e.g. Session(sessionID: "s1", accessToken: "<redacted>").

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <algorithm>
#include <concepts>
#include <optional>
#include <type_traits>

namespace TextForm {

QString of(const QString& text); // "text", with quotes and backslashes escaped
QString of(bool flag);           // true, false
QString of(qint64 number);
QString of(int number);
QString of(double number);       // shortest exact form, 1.0 for whole numbers

// Enumerations: a free description(value) beside the type, found by argument lookup.
template <typename T>
    requires std::is_enum_v<T> && requires(T value) {
        { description(value) } -> std::convertible_to<QString>;
    }
QString of(T value)
{
    return description(value);
}

template <typename T>
QString of(const std::optional<T>& value); // nil when absent
template <typename T>
QString of(const QList<T>& list);
template <typename T>
QString of(const QSet<T>& set);
template <typename T>
QString of(const QMap<QString, T>& map);

// Anything with its own text form: records, enumerations with a description().
template <typename T>
    requires requires(const T& value) {
        { value.description() } -> std::convertible_to<QString>;
    }
QString of(const T& value)
{
    return value.description();
}

template <typename T>
QString of(const std::optional<T>& value)
{
    return value ? of(*value) : QStringLiteral("nil");
}

template <typename T>
QString of(const QList<T>& list)
{
    QStringList parts;
    parts.reserve(list.size());
    for (const T& element : list)
        parts.append(of(element));
    return u'[' + parts.join(QLatin1String(", ")) + u']';
}

// Sets are written sorted, so one set always reads the same.
template <typename T>
QString of(const QSet<T>& set)
{
    QList<T> sorted(set.cbegin(), set.cend());
    std::sort(sorted.begin(), sorted.end());
    return of(sorted);
}

template <typename T>
QString of(const QMap<QString, T>& map)
{
    if (map.isEmpty())
        return QStringLiteral("[:]");
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts.append(of(it.key()) + QLatin1String(": ") + of(it.value()));
    return u'[' + parts.join(QLatin1String(", ")) + u']';
}

// Builds "TypeName(field: value, ...)" field by field, in declaration order.
class Record {
public:
    explicit Record(const char* typeName) : m_text(QLatin1String(typeName) + u'(') {}

    template <typename T>
    Record& field(const char* name, const T& value)
    {
        if (!m_first)
            m_text += QLatin1String(", ");
        m_first = false;
        m_text += QLatin1String(name) + QLatin1String(": ") + of(value);
        return *this;
    }

    QString text() const { return m_text + u')'; }

private:
    QString m_text;
    bool m_first = true;
};

} // namespace TextForm
