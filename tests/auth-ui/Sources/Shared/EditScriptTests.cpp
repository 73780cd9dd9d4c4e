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
    std::vector<std::vector<qsizetype>> table(a.size() + 1, std::vector<qsizetype>(b.size() + 1, 0));
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                               : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return table[a.size()][b.size()];
}

TEST(EditScriptTest, ATemplateIsItsDigitsWithPunctuationInserted)
{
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
    EXPECT_EQ(script.applied(u"abcdefgh"), QStringLiteral("efg"));
    EXPECT_EQ(script.applied(u"abc"), std::nullopt);
}

TEST(EditScriptTest, ScriptsAreShortestAndTurnOneTextIntoTheOther)
{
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
        EXPECT_EQ(script.removals().size() + script.insertions().size(),
                  from.size() + to.size() - 2 * longestCommonSubsequence(from, to))
            << qPrintable(from) << " -> " << qPrintable(to);
    }
    EXPECT_TRUE(EditScript::between(u"", u"").isEmpty());
    EXPECT_TRUE(EditScript::between(u"same", u"same").isEmpty());
}

} // namespace
