/*
 * Describes a rule for logs by its map kind and lifetime, for example "Policy(map: request,
 * lifetime: count(3))". The filter is not shown.
 */
#include "HTTP/RequestHandlers/Policy.h"

QString Policy::description() const
{
    return QLatin1String("Policy(map: ")
        + (map.isResponse() ? QLatin1String("response") : QLatin1String("request"))
        + QLatin1String(", lifetime: ")
        + (lifetime.isPerpetual() ? QStringLiteral("perpetual")
                                  : QLatin1String("count(") + QString::number(lifetime.remaining()) + u')')
        + u')';
}
