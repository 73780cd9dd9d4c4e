#include "Shared/EditScript.h"

#include <algorithm>
#include <vector>

namespace AuthUI {

EditScript EditScript::between(QStringView from, QStringView to)
{
    const qsizetype n = from.size();
    const qsizetype m = to.size();
    const qsizetype maximum = n + m;
    const qsizetype offset = maximum + 1;

    // v[offset + k]: the furthest x reached on diagonal k; trace[d] holds v as it
    // was before round d.
    std::vector<qsizetype> v(static_cast<std::size_t>(2 * maximum + 3), 0);
    std::vector<std::vector<qsizetype>> trace;
    const auto at = [offset](std::vector<qsizetype>& values, qsizetype k) -> qsizetype& {
        return values[static_cast<std::size_t>(offset + k)];
    };

    qsizetype rounds = 0;
    for (qsizetype d = 0; d <= maximum; ++d) {
        trace.push_back(v);
        bool reached = false;
        for (qsizetype k = -d; k <= d; k += 2) {
            qsizetype x = (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1)
                                                                               : at(v, k - 1) + 1;
            qsizetype y = x - k;
            while (x < n && y < m && from[x] == to[y]) {
                ++x;
                ++y;
            }
            at(v, k) = x;
            if (x >= n && y >= m) {
                reached = true;
                break;
            }
        }
        if (reached) {
            rounds = d;
            break;
        }
    }

    QList<Change> removals;
    QList<Change> insertions;
    qsizetype x = n;
    qsizetype y = m;
    for (qsizetype d = rounds; d > 0; --d) {
        std::vector<qsizetype>& before = trace[static_cast<std::size_t>(d)];
        const qsizetype k = x - y;
        const qsizetype previousK =
            (k == -d || (k != d && at(before, k - 1) < at(before, k + 1))) ? k + 1 : k - 1;
        const qsizetype previousX = at(before, previousK);
        const qsizetype previousY = previousX - previousK;
        while (x > previousX && y > previousY) {
            --x;
            --y;
        }
        if (y != previousY)
            insertions.append({previousY, to[previousY]});
        else
            removals.append({previousX, from[previousX]});
        x = previousX;
        y = previousY;
    }
    std::reverse(removals.begin(), removals.end());
    std::reverse(insertions.begin(), insertions.end());
    return EditScript(std::move(removals), std::move(insertions));
}

std::optional<QString> EditScript::applied(QStringView base) const
{
    QString result;
    result.reserve(base.size() + m_insertions.size());
    qsizetype current = 0;   // next unit of the base to copy
    qsizetype consumed = 0;  // base units accounted for so far
    qsizetype removed = 0;
    qsizetype inserted = 0;

    const auto copy = [&](qsizetype count) {
        if (count < 0 || current + count > base.size())
            return false;
        result.append(base.sliced(current, count));
        current += count;
        return true;
    };

    while (removed < m_removals.size() || inserted < m_insertions.size()) {
        bool takeRemoval = inserted >= m_insertions.size();
        if (removed < m_removals.size() && inserted < m_insertions.size())
            takeRemoval = m_removals[removed].offset - removed <= m_insertions[inserted].offset - inserted;
        if (takeRemoval) {
            const qsizetype count = m_removals[removed].offset - consumed;
            if (!copy(count) || current == base.size())
                return std::nullopt;
            consumed += count + 1;
            ++current;
            ++removed;
        } else {
            const Change& insertion = m_insertions[inserted];
            const qsizetype count = insertion.offset + removed - inserted - consumed;
            if (!copy(count))
                return std::nullopt;
            result.append(insertion.element);
            consumed += count;
            ++inserted;
        }
    }
    result.append(base.sliced(current));
    return result;
}

} // namespace AuthUI
