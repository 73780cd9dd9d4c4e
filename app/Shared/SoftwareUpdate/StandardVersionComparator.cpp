/*
 * Orders version texts by splitting each into runs of digits, letters and single separators, then
 * walking both run lists in step. A difference in kind decides by rank, and equal kinds compare as
 * numbers or as text. When one list outlasts the other, the next run of the longer list decides.
 * For example, "1.10" against "1.9" gives runs 1 . 10 and 1 . 9, and 10 beats 9, so the result is
 * descending.
 */
#include "Shared/SoftwareUpdate/StandardVersionComparator.h"

#include <QList>

namespace {

enum class Kind { number, separator, letters };

struct Run {
    Kind kind;
    QString text;
};

Kind kindOf(QChar character)
{
    // Any other character, such as '-' or '+', counts as letters.
    if (character.isDigit())
        return Kind::number;
    if (character == u'.' || character.isSpace())
        return Kind::separator;
    return Kind::letters;
}

// Separators stand alone, so "1..2" has two; digits and letters run on.
QList<Run> runsOf(const QString& text)
{
    QList<Run> runs;
    for (const QChar character : text) {
        const Kind kind = kindOf(character);
        if (!runs.isEmpty() && runs.last().kind == kind && kind != Kind::separator)
            runs.last().text.append(character);
        else
            runs.append({kind, QString(character)});
    }
    return runs;
}

using Ordering = VersionComparing::Ordering;

Ordering order(int comparison)
{
    return comparison < 0 ? Ordering::ascending : comparison > 0 ? Ordering::descending : Ordering::same;
}

// Digit runs of any length: without leading zeros, the longer is the larger.
int compareNumbers(QString first, QString second)
{
    auto trim = [](QString& digits) {
        qsizetype leading = 0;
        // Strips leading zeros but keeps one digit: "007" becomes "7" and "000" becomes "0".
        while (leading + 1 < digits.size() && digits[leading] == u'0')
            ++leading;
        digits.remove(0, leading);
    };
    trim(first);
    trim(second);
    // For example, "12" against "9" differ in length, so 12 is larger; equal lengths compare digit
    // by digit as text, so numbers of any size work without overflow.
    if (first.size() != second.size())
        return first.size() < second.size() ? -1 : 1;
    return first.compare(second);
}

int rank(Kind kind)
{
    switch (kind) {
    case Kind::number:
        return 2;
    case Kind::separator:
        return 1;
    case Kind::letters:
        return 0;
    }
    return 0;
}

} // namespace

VersionComparing::Ordering StandardVersionComparator::compareVersion(const QString& first,
                                                                     const QString& second) const
{
    const QList<Run> a = runsOf(first);
    const QList<Run> b = runsOf(second);
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype index = 0; index < common; ++index) {
        const Run& left = a[index];
        const Run& right = b[index];
        if (left.kind != right.kind)
            return order(rank(left.kind) - rank(right.kind));
        int comparison = 0;
        if (left.kind == Kind::number)
            comparison = compareNumbers(left.text, right.text);
        else if (left.kind == Kind::letters)
            comparison = left.text.compare(right.text);
        if (comparison != 0)
            return order(comparison);
    }
    if (a.size() == b.size())
        return Ordering::same;
    const bool firstIsLonger = a.size() > b.size();
    // For example, "1.5.1" against "1.5": the first is longer and goes on with ".", so it is
    // newer; "1.0b1" goes on with "b" and is older than "1.0".
    const Kind next = (firstIsLonger ? a : b)[common].kind;
    const bool longerIsNewer = next != Kind::letters;
    return firstIsLonger == longerIsNewer ? Ordering::descending : Ordering::ascending;
}
