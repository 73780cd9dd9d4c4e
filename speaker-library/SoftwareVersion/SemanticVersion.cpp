/*
 * Reads and prints major.minor.patch triples, using the shared signed integer parser for each
 * part.
 */
#include "SoftwareVersion/SemanticVersion.h"

#include "SoftwareVersion/IntegerText.h"

#include <QHashFunctions>

std::optional<SemanticVersion> SemanticVersion::fromString(QStringView string)
{
    std::int64_t parts[3] = {0, 0, 0};
    int count = 0;
    // Empty pieces are kept and then refused by parseInteger, so "1..2" and "1." fail. Signs are
    // accepted, so "-1.2" reads as major -1, minor 2.
    for (QStringView part : string.tokenize(u'.')) {
        const auto value = SoftwareVersionText::parseInteger(part);
        // A fourth part fails here before it is stored, which keeps every write inside parts.
        if (!value || count == 3)
            return std::nullopt;
        parts[count++] = *value;
    }
    if (count == 0)
        return std::nullopt;
    return SemanticVersion(parts[0], parts[1], parts[2]);
}

QString SemanticVersion::description() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

QString SemanticVersion::compactDescription() const
{
    // 1.0.3 keeps all three parts because its patch is nonzero; 1.2.0 prints "1.2" and 1.0.0
    // prints "1".
    if (patch != 0)
        return description();
    if (minor != 0)
        return QStringLiteral("%1.%2").arg(major).arg(minor);
    return QString::number(major);
}

size_t qHash(const SemanticVersion& version, size_t seed) noexcept
{
    return qHashMulti(seed, version.major, version.minor, version.patch);
}
