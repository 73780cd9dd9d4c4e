#pragma once

#include <QList>

// The changes that turn one ordered list into another with the fewest removals and
// insertions (what a longest common subsequence leaves out). Removals name positions
// in the old list, insertions positions in the new one; apply removals from the
// highest position down, then insertions from the lowest up.
template <typename Element>
struct OrderedDifference {
    struct Change {
        int offset;
        Element element;
        friend bool operator==(const Change&, const Change&) = default;
    };
    QList<Change> removals;  // ascending offsets
    QList<Change> insertions; // ascending offsets

    static OrderedDifference between(const QList<Element>& from, const QList<Element>& to)
    {
        const int m = int(from.size());
        const int n = int(to.size());
        // lengths[i][j]: the longest common subsequence of from[i...] and to[j...].
        QList<QList<int>> lengths(m + 1, QList<int>(n + 1, 0));
        for (int i = m - 1; i >= 0; --i) {
            for (int j = n - 1; j >= 0; --j)
                lengths[i][j] = from[i] == to[j] ? lengths[i + 1][j + 1] + 1
                                                 : std::max(lengths[i + 1][j], lengths[i][j + 1]);
        }
        OrderedDifference difference;
        int i = 0;
        int j = 0;
        while (i < m || j < n) {
            if (i < m && j < n && from[i] == to[j]) {
                ++i;
                ++j;
            } else if (j < n && (i == m || lengths[i][j + 1] >= lengths[i + 1][j])) {
                difference.insertions.append({j, to[j]});
                ++j;
            } else {
                difference.removals.append({i, from[i]});
                ++i;
            }
        }
        return difference;
    }
};
