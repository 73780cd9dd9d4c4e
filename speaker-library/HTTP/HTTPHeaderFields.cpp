/*
 * Keeps header fields as an ordered list of name-value pairs and reads, replaces, appends and
 * removes them by name. Every lookup matches names without regard to case through one helper.
 */
#include "HTTP/HTTPHeaderFields.h"

namespace {
bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

std::optional<QString> HTTPHeaderFields::value(const QString& name) const
{
    // Every field with a matching name contributes, in list order: fields "a" and "b" give "a, b".
    // With no match the result stays empty.
    std::optional<QString> joined;
    for (const Field& field : m_fields) {
        if (!sameName(field.first, name))
            continue;
        if (joined)
            *joined += QLatin1String(", ") + field.second;
        else
            joined = field.second;
    }
    return joined;
}

void HTTPHeaderFields::setValue(const QString& name, const QString& value)
{
    qsizetype first = -1;
    // The index advances only when nothing is removed, since removeAt shifts the next field into
    // the current slot.
    for (qsizetype index = 0; index < m_fields.size();) {
        if (!sameName(m_fields[index].first, name)) {
            ++index;
        } else if (first < 0) {
            first = index;
            // The stored name takes the caller's spelling.
            m_fields[index] = {name, value};
            ++index;
        } else {
            m_fields.removeAt(index);
        }
    }
    // With no match, the field goes at the end.
    if (first < 0)
        m_fields.append({name, value});
}

void HTTPHeaderFields::append(const QString& name, const QString& value)
{
    m_fields.append({name, value});
}

void HTTPHeaderFields::remove(const QString& name)
{
    m_fields.removeIf([&](const Field& field) { return sameName(field.first, name); });
}
