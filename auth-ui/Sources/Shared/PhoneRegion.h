#pragma once

#include "Core/Error.h"
#include "JSON/Coding.h"

#include <QDir>
#include <QList>
#include <QString>

#include <optional>

namespace AuthUI {

// One entry of the region list that the phone step offers: how the region is
// named, its calling code, its two-letter code for the phone-number library, and an
// example number as people write it there.
struct PhoneRegion {
    class Error : public Core::Error {
    public:
        enum class Case { missingRegionFile };
        explicit Error(Case errorCase = Case::missingRegionFile) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("PhoneRegion.Error"); }
        QString description() const override { return QStringLiteral("missingRegionFile"); }
        friend bool operator==(const Error& a, const Error& b) { return a.m_case == b.m_case; }

    private:
        Case m_case;
    };

    QString name;                        // "name"
    qint64 countryCode = 0;              // "countryCode"
    QString region;                      // "region"
    std::optional<QString> exampleNumber; // "exampleNumber", left out when absent

    static PhoneRegion fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;

    // Whether the calling code's digits, the name or the region code contain the
    // text, ignoring case. An empty text matches nothing.
    bool matches(const QString& searchText) const;

    friend bool operator==(const PhoneRegion&, const PhoneRegion&) = default;
};

size_t qHash(const PhoneRegion& region, size_t seed = 0);

// The region list shipped with the sign-in, in file order. Throws
// PhoneRegion::Error (missingRegionFile), FileReadError or JSON::DecodingError.
QList<PhoneRegion> loadPhoneRegions();
// The same from the "PhoneRegions.json" of another resource folder.
QList<PhoneRegion> loadPhoneRegions(const QDir& bundle);

} // namespace AuthUI
