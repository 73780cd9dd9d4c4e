#pragma once

#include <QString>

// Orders two version texts; the updater asks its delegate for one.
class VersionComparing {
public:
    enum class Ordering { ascending, same, descending };

    virtual ~VersionComparing() = default;
    // ascending when the first version is older than the second.
    virtual Ordering compareVersion(const QString& first, const QString& second) const = 0;
};
