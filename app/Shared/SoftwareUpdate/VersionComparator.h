#pragma once

#include "Shared/SoftwareUpdate/StandardVersionComparator.h"
#include "Shared/SoftwareUpdate/VersionComparing.h"

#include <QString>

// The application's ordering of version texts for the updater: a bare build number
// is read as the application's short version followed by that number, so that builds
// of one release order among themselves; texts that already hold a blank are taken
// as they are. Keeps no mutable state after it is made.
class VersionComparator : public VersionComparing {
public:
    // The short version is the application's version ("0" when it has none).
    VersionComparator();
    explicit VersionComparator(QString shortVersion);

    const QString& shortVersion() const { return m_shortVersion; }

    Ordering compareVersion(const QString& first, const QString& second) const override;

    // The text as the standard comparator receives it.
    QString normalized(const QString& version) const;

private:
    QString m_shortVersion;
    StandardVersionComparator m_comparator;
};
