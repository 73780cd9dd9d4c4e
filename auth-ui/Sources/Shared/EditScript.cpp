#include "Shared/EditScript.h"

#include <algorithm>
#include <vector>

namespace AuthUI {

namespace {

// Myers' greedy search over the edit graph: V_d[k] is the furthest x that d edits
// reach on diagonal k = x - y, and the script is the chain of choices that led to
// (n, m). Keeping every V_d for the walk back costs memory of the square of the
// texts' length; instead the walk is split in halves: a pass forward from a kept
// row carries, from the middle round on, which middle diagonal each diagonal
// descends from, and each half is then solved on its own from its first row. A row
// only needs the diagonals that the wanted end can descend from, so the rows kept
// at once add up to a linear size, and the chain (so the script) is the greedy one.
class GreedyPath {
public:
    GreedyPath(QStringView from, QStringView to) : m_from(from), m_to(to) {}

    // Rounds to reach (n, m): the length of the shortest script.
    qsizetype rounds() const
    {
        const qsizetype n = m_from.size();
        const qsizetype m = m_to.size();
        // The search visits d + 1 diagonals in round d, and it needs at least |n - m|
        // rounds: a short text against a long one (a paste into the field) is
        // measured far faster through their longest common subsequence.
        const qsizetype skew = n - m;
        if (n * m < skew * skew / 2)
            return n + m - 2 * longestCommonSubsequence();
        const qsizetype offset = n + m + 1;
        std::vector<qsizetype> v(static_cast<std::size_t>(2 * (n + m) + 3), 0);
        const auto at = [&](qsizetype k) -> qsizetype& { return v[static_cast<std::size_t>(offset + k)]; };
        for (qsizetype d = 0;; ++d) {
            for (qsizetype k = -d; k <= d; k += 2) {
                const qsizetype x = snake(k, (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1);
                at(k) = x;
                if (x >= n && x - k >= m)
                    return d;
            }
        }
    }

    // Appends the changes of rounds `rounds` down to 1, last first.
    void walk(qsizetype rounds, QList<EditScript::Change>& removals, QList<EditScript::Change>& insertions)
    {
        m_removals = &removals;
        m_insertions = &insertions;
        Row first{0, {snake(0, 0)}};
        if (rounds > 0)
            solve(first, 0, rounds, m_from.size() - m_to.size());
    }

private:
    // V_d on the diagonals lo, lo + 2, ... of one parity.
    struct Row {
        qsizetype lo = 0;
        std::vector<qsizetype> x;

        qsizetype hi() const { return lo + 2 * (static_cast<qsizetype>(x.size()) - 1); }
        qsizetype operator[](qsizetype k) const { return x[static_cast<std::size_t>((k - lo) / 2)]; }
    };

    static constexpr qsizetype directRounds = 48;

    // One row of the table over the shorter text at a time.
    qsizetype longestCommonSubsequence() const
    {
        const QStringView shorter = m_from.size() <= m_to.size() ? m_from : m_to;
        const QStringView longer = m_from.size() <= m_to.size() ? m_to : m_from;
        std::vector<qsizetype> lengths(static_cast<std::size_t>(shorter.size() + 1), 0);
        for (const QChar unit : longer) {
            qsizetype diagonal = 0;
            for (std::size_t j = 1; j < lengths.size(); ++j) {
                const qsizetype above = lengths[j];
                lengths[j] = unit == shorter[static_cast<qsizetype>(j - 1)] ? diagonal + 1 : std::max(above, lengths[j - 1]);
                diagonal = above;
            }
        }
        return lengths.back();
    }

    // Follows the diagonal from x while the texts agree.
    qsizetype snake(qsizetype k, qsizetype x) const
    {
        qsizetype y = x - k;
        while (x < m_from.size() && y < m_to.size() && m_from[x] == m_to[y]) {
            ++x;
            ++y;
        }
        return x;
    }

    // Whether round d reaches diagonal k from k + 1 (an insertion) rather than from
    // k - 1 (a removal), given round d - 1.
    static bool fromAbove(const Row& previous, qsizetype d, qsizetype k)
    {
        return k == -d || (k != d && previous[k - 1] < previous[k + 1]);
    }

    // Round d on the diagonals that reach `end` in round `last`.
    Row next(const Row& previous, qsizetype d, qsizetype end, qsizetype last) const
    {
        Row row;
        row.lo = std::max(end - (last - d), -d);
        const qsizetype hi = std::min(end + (last - d), d);
        row.x.reserve(static_cast<std::size_t>((hi - row.lo) / 2 + 1));
        for (qsizetype k = row.lo; k <= hi; k += 2)
            row.x.push_back(snake(k, fromAbove(previous, d, k) ? previous[k + 1] : previous[k - 1] + 1));
        return row;
    }

    // The change of round d on the way from diagonal `before` of round d - 1 to k.
    void record(const Row& previous, qsizetype k, qsizetype before)
    {
        const qsizetype x = previous[before];
        if (before == k + 1)
            m_insertions->append({x - before, m_to[x - before]});
        else
            m_removals->append({x, m_from[x]});
    }

    // The chain that ends on diagonal `end` in round `last`, down to round `first`,
    // whose row is given.
    void solve(const Row& firstRow, qsizetype first, qsizetype last, qsizetype end)
    {
        if (last - first <= directRounds) {
            std::vector<Row> rows;
            rows.reserve(static_cast<std::size_t>(last - first));
            for (qsizetype d = first + 1; d < last; ++d)
                rows.push_back(next(rows.empty() ? firstRow : rows.back(), d, end, last));
            qsizetype k = end;
            for (qsizetype d = last; d > first; --d) {
                const Row& previous = d - 1 == first ? firstRow : rows[static_cast<std::size_t>(d - 2 - first)];
                const qsizetype before = fromAbove(previous, d, k) ? k + 1 : k - 1;
                record(previous, k, before);
                k = before;
            }
            return;
        }
        const qsizetype middle = first + (last - first) / 2;
        Row row = firstRow;
        std::vector<qsizetype> origins;
        Row middleRow;
        for (qsizetype d = first + 1; d <= last; ++d) {
            Row following = next(row, d, end, last);
            if (d == middle) {
                middleRow = following;
                origins.resize(following.x.size());
                for (std::size_t index = 0; index < origins.size(); ++index)
                    origins[index] = following.lo + 2 * static_cast<qsizetype>(index);
            } else if (d > middle) {
                std::vector<qsizetype> followingOrigins(following.x.size());
                for (std::size_t index = 0; index < followingOrigins.size(); ++index) {
                    const qsizetype k = following.lo + 2 * static_cast<qsizetype>(index);
                    const qsizetype before = fromAbove(row, d, k) ? k + 1 : k - 1;
                    followingOrigins[index] = origins[static_cast<std::size_t>((before - row.lo) / 2)];
                }
                origins = std::move(followingOrigins);
            }
            row = std::move(following);
        }
        const qsizetype middleEnd = origins[static_cast<std::size_t>((end - row.lo) / 2)];
        row = {};
        origins = {};
        solve(middleRow, middle, last, end);
        middleRow = {};
        solve(firstRow, first, middle, middleEnd);
    }

    QStringView m_from;
    QStringView m_to;
    QList<EditScript::Change>* m_removals = nullptr;
    QList<EditScript::Change>* m_insertions = nullptr;
};

} // namespace

EditScript EditScript::between(QStringView from, QStringView to)
{
    GreedyPath path(from, to);
    QList<Change> removals;
    QList<Change> insertions;
    path.walk(path.rounds(), removals, insertions);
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
