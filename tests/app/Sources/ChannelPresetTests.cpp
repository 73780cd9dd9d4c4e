/*
 * Checks ChannelPreset's fixed list of six presets, how they split into a top-level menu and a
 * More menu for a given channel layout, how presets compare, and which image name each channel
 * count maps to. Each test is table-driven, and every row is labelled so that a failure names its
 * case.
 */
#include "Sources/ChannelPreset.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>

namespace {

// Keeps only the titles, in order, so that both menu contents and their order compare as plain
// string lists.
QStringList titles(const QList<ChannelPreset>& presets)
{
    QStringList result;
    for (const ChannelPreset& preset : presets)
        result.append(preset.title);
    return result;
}

// One table row: the layout to look up (nullopt when there is none) and the titles expected in the
// top-level and More menus.
struct MenuCase {
    const char* name;
    std::optional<QString> layout;
    QStringList topLevel;
    QStringList more;
};

} // namespace

TEST(ChannelPreset, MenusForTheCurrentLayout)
{
    const QStringList main { "Stereo", "5.1", "7.1.4" };
    const QStringList more { "Mono", "7.1", "9.1.4" };
    // Only a layout that matches a preset outside the main three exactly moves that preset into
    // the top level, in count order; "C" gives Mono, Stereo, 5.1, 7.1.4. Any difference in text,
    // such as doubled blanks, lower case, a trailing blank or ten labels that match no preset,
    // leaves both menus at their defaults.
    const MenuCase cases[] = {
        { "no layout", std::nullopt, main, more },
        { "a main format", QStringLiteral("L R C Lfe Ls Rs"), main, more },
        { "mono", QStringLiteral("C"), { "Mono", "Stereo", "5.1", "7.1.4" }, { "7.1", "9.1.4" } },
        { "7.1", QStringLiteral("L R C Lfe Lss Rss Lrs Rrs"), { "Stereo", "5.1", "7.1", "7.1.4" }, { "Mono", "9.1.4" } },
        { "9.1.4", QStringLiteral("1 2 3 4 5 6 7 8 9 10 11 12 13 14"), { "Stereo", "5.1", "7.1.4", "9.1.4" },
          { "Mono", "7.1" } },
        { "other blanks", QStringLiteral("L  R"), main, more },
        { "other case", QStringLiteral("l r c lfe ls rs"), main, more },
        { "trailing blank", QStringLiteral("C "), main, more },
        { "ten labels", QStringLiteral("1 2 3 4 5 6 7 8 9 10"), main, more },
        { "empty text", QString(), main, more },
    };
    for (const MenuCase& row : cases) {
        // Labels any failure in this iteration with the row's name.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(titles(ChannelPreset::presetsForMenu(row.layout)), row.topLevel);
        EXPECT_EQ(titles(ChannelPreset::morePresets(row.layout)), row.more);
    }
}

TEST(ChannelPreset, ListsAndComparisons)
{
    QStringList counts;
    for (const ChannelPreset& preset : ChannelPreset::all())
        counts.append(QStringLiteral("%1 %2 %3").arg(preset.count).arg(preset.title, preset.channelLayout));
    EXPECT_EQ(counts, (QStringList { "1 Mono C", "2 Stereo L R", "6 5.1 L R C Lfe Ls Rs",
                                     "8 7.1 L R C Lfe Lss Rss Lrs Rrs", "12 7.1.4 1 2 3 4 5 6 7 8 9 10 11 12",
                                     "14 9.1.4 1 2 3 4 5 6 7 8 9 10 11 12 13 14" }));

    // Equal by layout alone, ordered by count alone.
    const ChannelPreset stereo { 2, "Stereo", "L R" };
    EXPECT_EQ(stereo, (ChannelPreset { 99, "Other", "L R" }));
    EXPECT_NE(stereo, (ChannelPreset { 2, "Stereo", "R L" }));
    EXPECT_TRUE(stereo < (ChannelPreset { 3, "A", "C" }));
    // Count 2 against count 2 is not less even though titles and layouts differ, while <= holds,
    // so the ordering operators ignore the layout that equality uses.
    EXPECT_FALSE(stereo < (ChannelPreset { 2, "A", "C" }));
    EXPECT_TRUE(stereo <= (ChannelPreset { 2, "A", "C" }));
    EXPECT_TRUE((ChannelPreset { 14, "A", "C" }) > stereo);
}

TEST(ChannelPreset, ImageNames)
{
    // Only the six preset counts have image names. Counts between them (3, 7), below them (0, -1)
    // and above them (15) give nullopt.
    const std::pair<qint64, std::optional<QString>> cases[] = {
        { 1, QStringLiteral("preset.mono") }, { 2, QStringLiteral("preset.stereo") }, { 6, QStringLiteral("preset.51") },
        { 8, QStringLiteral("preset.71") },   { 12, QStringLiteral("preset.714") },   { 14, QStringLiteral("preset.914") },
        { 0, std::nullopt },                  { 3, std::nullopt },                    { 7, std::nullopt },
        { -1, std::nullopt },                 { 15, std::nullopt },
    };
    // Streams the count so that a failing row is identified.
    for (const auto& [count, name] : cases)
        EXPECT_EQ(ChannelPreset::presetImageName(count), name) << count;
}
