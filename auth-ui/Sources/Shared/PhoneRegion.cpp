/*
 * Converts PhoneRegion entries to and from JSON, matches them against search text and hashes them,
 * and loads the shipped list. fromJSON and toJSON use the same four keys. loadPhoneRegions reads
 * "PhoneRegions.json" from the shared bundle or a given folder and throws on every failure instead
 * of returning an empty list.
 */
#include "Shared/PhoneRegion.h"

#include "JSON/ObjectWriter.h"
#include "Shared/FileReadError.h"
#include "Shared/SharedBundle.h"
#include "ValueTypes/Hasher.h"

#include <QFile>

namespace AuthUI {

PhoneRegion PhoneRegion::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return PhoneRegion{
        object.required<QString>("name"),
        object.required<qint64>("countryCode"),
        object.required<QString>("region"),
        object.optional<QString>("exampleNumber"),
    };
}

JSON::Value PhoneRegion::toJSON() const
{
    return JSON::ObjectWriter()
        .required("name", name)
        .required("countryCode", countryCode)
        .required("region", region)
        .optional("exampleNumber", exampleNumber)
        .take();
}

bool PhoneRegion::matches(const QString& searchText) const
{
    if (searchText.isEmpty())
        return false;
    // The calling code is compared as decimal text, so "4" matches both 44 and 34; ignoring case
    // only matters for the name and the region code.
    return QString::number(countryCode).contains(searchText, Qt::CaseInsensitive)
        || name.contains(searchText, Qt::CaseInsensitive)
        || region.contains(searchText, Qt::CaseInsensitive);
}

size_t qHash(const PhoneRegion& region, size_t seed)
{
    // All four fields are hashed, the same ones the defaulted operator== compares, so equal
    // regions hash alike.
    return Hasher(seed)
        .add(region.name)
        .add(region.countryCode)
        .add(region.region)
        .add(region.exampleNumber)
        .result();
}

QList<PhoneRegion> loadPhoneRegions()
{
    return loadPhoneRegions(sharedBundle());
}

QList<PhoneRegion> loadPhoneRegions(const QDir& bundle)
{
    const QString path = bundle.filePath(QStringLiteral("PhoneRegions.json"));
    QFile file(path);
    // A missing file throws PhoneRegion::Error, while a file that exists but cannot be opened
    // throws FileReadError with Qt's reason.
    if (!file.exists())
        throw PhoneRegion::Error(PhoneRegion::Error::Case::missingRegionFile);
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadError(path, file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so the device's error state is checked after it.
    if (file.error() != QFileDevice::NoError)
        throw FileReadError(path, file.errorString());
    return JSON::decode<QList<PhoneRegion>>(bytes);
}

} // namespace AuthUI
