/*
 * Wraps StandardVersionComparator and prefixes every text without a space with the short version
 * and a space before comparing. With short version "2.1", "42" becomes "2.1 42", so builds of one
 * release order by build number.
 */
#include "Shared/SoftwareUpdate/VersionComparator.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

#include <QCoreApplication>

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance =
        LoggingManager::shared().logger(QLatin1String(Constants::applicationPrefix) + QStringLiteral(".VersionComparator"));
    return instance;
}

QString applicationShortVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // An empty application version becomes "0", so "42" is read as "0 42".
    return version.isEmpty() ? QStringLiteral("0") : version;
}

} // namespace

VersionComparator::VersionComparator() : VersionComparator(applicationShortVersion()) {}

VersionComparator::VersionComparator(QString shortVersion) : m_shortVersion(std::move(shortVersion)) {}

QString VersionComparator::normalized(const QString& version) const
{
    // A text holding a space is taken as already complete: "2.1 42" against "43" compares "2.1 42"
    // with "2.1 43", giving ascending.
    if (version.contains(u' '))
        return version;
    NLOG_DEBUG(logger(), QStringLiteral("Prepending version number: ") + version);
    return m_shortVersion + u' ' + version;
}

VersionComparing::Ordering VersionComparator::compareVersion(const QString& first, const QString& second) const
{
    const QString a = normalized(first);
    const QString b = normalized(second);
    NLOG_DEBUG(logger(), QStringLiteral("Compare ") + a + QStringLiteral(" to ") + b);
    return m_comparator.compareVersion(a, b);
}
