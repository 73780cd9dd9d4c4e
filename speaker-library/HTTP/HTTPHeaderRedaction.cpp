/*
 * Decides from a header's name alone whether its value may be logged, and writes a whole field
 * list as one log-ready string with secret values swapped out.
 */
#include "HTTP/HTTPHeaderRedaction.h"

#include <QStringList>

namespace HTTPHeaderRedaction {

bool isSecret(const QString& name)
{
    const QString lower = name.toLower();
    // True when the lowered name is a part of "authorization", such as "auth".
    if (QStringLiteral("authorization").contains(lower))
        return true;
    if (lower == QLatin1String("cookie") || lower == QLatin1String("set-cookie"))
        return true;
    return lower.contains(QLatin1String("authorization")) || lower.contains(QLatin1String("token"))
        || lower.contains(QLatin1String("api-key"));
}

QString describe(const HTTPHeaderFields& fields)
{
    if (fields.isEmpty())
        return QStringLiteral("[:]");
    QStringList pairs;
    pairs.reserve(fields.size());
    for (const auto& [name, value] : fields) {
        // Names are shown as given; only the value is hidden.
        const QString shown = isSecret(name) ? QString::fromLatin1(redactedValue) : value;
        pairs.append(u'"' + name + QLatin1String("\": \"") + shown + u'"');
    }
    return u'[' + pairs.join(QLatin1String(", ")) + u']';
}

} // namespace HTTPHeaderRedaction
