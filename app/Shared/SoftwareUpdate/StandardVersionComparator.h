#pragma once

#include "Shared/SoftwareUpdate/VersionComparing.h"

// The updater's standard ordering of version texts. A text is read as runs of digits
// (compared as numbers), runs of other letters (compared as text) and separators
// ("." and white space). Where the runs differ in kind, a number is newer than a
// separator and both are newer than letters ("1.0" after "1.0b1"); where one text
// goes on after the other has ended, it is newer unless it goes on with letters
// ("1.5.1" after "1.5", but "1.5b" before "1.5").
class StandardVersionComparator : public VersionComparing {
public:
    Ordering compareVersion(const QString& first, const QString& second) const override;
};
