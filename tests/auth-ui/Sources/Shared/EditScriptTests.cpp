/*
 * Tests EditScript, which turns one text into another through removals and insertions of single
 * units. The tests check fixed templates, random pairs against a longest-common-subsequence bound,
 * and long texts against a reference. That reference, greedyWithFullTrace, runs the greedy search
 * while keeping every round's furthest points, then walks back from the end to build the script.
 * applied replays a script on another text of any content and returns nullopt when that text is
 * too short for a change.
 */
#include "Shared/EditScript.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using AuthUI::EditScript;
using Change = EditScript::Change;

namespace {

// Length of the longest common subsequence: a shortest edit script has
// n + m - 2 * lcs changes.
qsizetype longestCommonSubsequence(const QString& a, const QString& b)
{
    // A standard dynamic-programming table: table[i][j] is the longest common subsequence of the
    // first i units of a and the first j units of b; row and column 0 stay zero.
    std::vector<std::vector<qsizetype>> table(a.size() + 1, std::vector<qsizetype>(b.size() + 1, 0));
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                               : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return table[a.size()][b.size()];
}

// Myers' greedy search kept whole, every round's furthest points stored for the walk
// back: the script the formatter's caret placement is defined by.
EditScript greedyWithFullTrace(QStringView from, QStringView to)
{
    const qsizetype n = from.size();
    const qsizetype m = to.size();
    // The offset keeps offset + k and its neighbours k - 1 and k + 1 inside the vector for every
    // diagonal from -(n + m) to n + m; the vector's 2(n + m) + 3 slots cover indices 0 to 2(n + m)
    // + 2.
    const qsizetype offset = n + m + 1;
    std::vector<qsizetype> v(static_cast<std::size_t>(2 * (n + m) + 3), 0);
    std::vector<std::vector<qsizetype>> trace;
    const auto at = [offset](std::vector<qsizetype>& values, qsizetype k) -> qsizetype& {
        return values[static_cast<std::size_t>(offset + k)];
    };
    qsizetype rounds = 0;
    for (qsizetype d = 0;; ++d) {
        // The snapshot is taken before the round, so trace[d] holds the furthest points reached
        // after round d - 1, which is what the walk back needs at step d.
        trace.push_back(v);
        bool reached = false;
        for (qsizetype k = -d; k <= d && !reached; k += 2) {
            // The choice is between a step down from diagonal k + 1 (an insertion, x unchanged)
            // and a step right from diagonal k - 1 (a removal, x plus 1). The down step is taken
            // at the lower edge or when k + 1 has reached further.
            qsizetype x = (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1) : at(v, k - 1) + 1;
            qsizetype y = x - k;
            while (x < n && y < m && from[x] == to[y]) {
                ++x;
                ++y;
            }
            at(v, k) = x;
            // The search stops in the first round whose path reaches (n, m), so rounds equals the
            // script's length.
            reached = x >= n && y >= m;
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
        // The same rule as the forward search, applied to the snapshot from before round d, names
        // the diagonal this step came from.
        const qsizetype previousK = (k == -d || (k != d && at(before, k - 1) < at(before, k + 1))) ? k + 1 : k - 1;
        const qsizetype previousX = at(before, previousK);
        const qsizetype previousY = previousX - previousK;
        // The matching units on the diagonal are walked back first; they are kept, not changed.
        while (x > previousX && y > previousY) {
            --x;
            --y;
        }
        // If y moved, the step was an insertion of to[previousY] at offset previousY; otherwise it
        // was a removal of from[previousX]. Prepending keeps both lists in ascending order.
        if (y != previousY)
            insertions.prepend({previousY, to[previousY]});
        else
            removals.prepend({previousX, from[previousX]});
        x = previousX;
        y = previousY;
    }
    return EditScript(removals, insertions);
}

TEST(EditScriptTest, ATemplateIsItsDigitsWithPunctuationInserted)
{
    // Every digit is kept, so the script holds only the four punctuation insertions, at offsets
    // counted in the result.
    const EditScript script = EditScript::between(u"2015550123", u"(201) 555-0123");
    EXPECT_TRUE(script.removals().isEmpty());
    const QList<Change> expected{{0, u'('}, {4, u')'}, {5, u' '}, {9, u'-'}};
    EXPECT_EQ(script.insertions(), expected);
    EXPECT_EQ(script.applied(u"9876543210"), QStringLiteral("(987) 654-3210"));
    EXPECT_EQ(script.applied(u"98765?????"), QStringLiteral("(987) 65?-????"));
    // Too short to reach the last insertion.
    EXPECT_EQ(script.applied(u"98765"), std::nullopt);
    // Longer: the rest is appended.
    EXPECT_EQ(script.applied(u"987654321099"), QStringLiteral("(987) 654-321099"));
}

TEST(EditScriptTest, RemovalsDropWhateverUnitIsThere)
{
    const EditScript script = EditScript::between(u"+1 (201)", u"201");
    EXPECT_TRUE(script.insertions().isEmpty());
    // The changes remove offsets 0 to 3 and 7 whatever units are there: "abcdefgh" loses a, b, c,
    // d and h, leaving "efg".
    EXPECT_EQ(script.applied(u"abcdefgh"), QStringLiteral("efg"));
    EXPECT_EQ(script.applied(u"abc"), std::nullopt);
}

TEST(EditScriptTest, ScriptsAreShortestAndTurnOneTextIntoTheOther)
{
    // A fixed seed keeps the 300 pairs the same on every run.
    std::mt19937 random(18);
    std::uniform_int_distribution<int> length(0, 14);
    std::uniform_int_distribution<int> letter(0, 3);
    const auto randomText = [&] {
        QString text;
        for (int index = length(random); index > 0; --index)
            text.append(QChar(u"01(-"[letter(random)]));
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        const QString from = randomText();
        const QString to = randomText();
        const EditScript script = EditScript::between(from, to);
        EXPECT_EQ(script.applied(from), to) << qPrintable(from) << " -> " << qPrintable(to);
        // n + m - 2 * lcs is the least possible number of changes, so this checks that the script
        // is shortest.
        EXPECT_EQ(script.removals().size() + script.insertions().size(),
                  from.size() + to.size() - 2 * longestCommonSubsequence(from, to))
            << qPrintable(from) << " -> " << qPrintable(to);
    }
    EXPECT_TRUE(EditScript::between(u"", u"").isEmpty());
    EXPECT_TRUE(EditScript::between(u"same", u"same").isEmpty());
}

// Where several shortest scripts exist, the caret follows the one the greedy search
// picks: long and skewed texts (whose walk back is split many times) give exactly
// that script.
TEST(EditScriptTest, LongTextsGiveTheGreedySearchsOwnScript)
{
    std::mt19937 random(7);
    const auto randomText = [&](int length, int letters) {
        QString text;
        std::uniform_int_distribution<int> letter(0, letters - 1);
        for (int index = 0; index < length; ++index)
            text.append(QChar(u"0123456789 ()-+"[letter(random)]));
        return text;
    };
    const struct {
        int fromLength;
        int toLength;
        int letters;
    } shapes[] = {{0, 300, 2}, {300, 0, 2}, {260, 240, 2}, {400, 14, 11}, {14, 400, 11},
                  {300, 300, 15}, {500, 480, 4}, {120, 700, 3}};
    for (const auto& shape : shapes) {
        for (int round = 0; round < 4; ++round) {
            const QString from = randomText(shape.fromLength, shape.letters);
            const QString to = randomText(shape.toLength, shape.letters);
            SCOPED_TRACE(testing::Message() << shape.fromLength << " -> " << shape.toLength << " over "
                                            << shape.letters << " letters, round " << round);
            const EditScript script = EditScript::between(from, to);
            // Equality with the reference shows the same script is chosen among ties, not only one
            // of the same length.
            EXPECT_EQ(script, greedyWithFullTrace(from, to));
            EXPECT_EQ(script.applied(from), to);
        }
    }
    // An edit in the middle of a long text: a few changes, far apart.
    QString from = randomText(2000, 10);
    QString to = from;
    // The insertion and removal sit 500 units apart in a 2000-unit text, so the script has 8
    // changes with a long match between them.
    to.insert(1000, u"(555)");
    to.remove(1500, 3);
    EXPECT_EQ(EditScript::between(from, to), greedyWithFullTrace(from, to));
}

} // namespace
