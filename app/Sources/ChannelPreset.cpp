/*
 * Holds the fixed table of channel formats and builds the menu lists from it. The main and more
 * lists are picked from the table by title once, on first use. Every look-up by layout goes
 * through preset(), so the lists compare formats by their labels and sort them by count.
 * presetImageName is a separate mapping that works from the count alone.
 */
#include "Sources/ChannelPreset.h"

#include <algorithm>

namespace {

QList<ChannelPreset> titled(std::initializer_list<const char*> titles)
{
    QList<ChannelPreset> presets;
    for (const char* title : titles) {
        // Looks the title up in the full table; a missing title trips the assertion.
        const auto found = std::find_if(ChannelPreset::all().begin(), ChannelPreset::all().end(),
                                        [&](const ChannelPreset& preset) { return preset.title == QLatin1String(title); });
        Q_ASSERT(found != ChannelPreset::all().end());
        presets.append(*found);
    }
    return presets;
}

} // namespace

const QList<ChannelPreset>& ChannelPreset::all()
{
    static const QList<ChannelPreset> presets {
        { 1, QStringLiteral("Mono"), QStringLiteral("C") },
        { 2, QStringLiteral("Stereo"), QStringLiteral("L R") },
        { 6, QStringLiteral("5.1"), QStringLiteral("L R C Lfe Ls Rs") },
        { 8, QStringLiteral("7.1"), QStringLiteral("L R C Lfe Lss Rss Lrs Rrs") },
        { 12, QStringLiteral("7.1.4"), QStringLiteral("1 2 3 4 5 6 7 8 9 10 11 12") },
        { 14, QStringLiteral("9.1.4"), QStringLiteral("1 2 3 4 5 6 7 8 9 10 11 12 13 14") },
    };
    return presets;
}

const QList<ChannelPreset>& ChannelPreset::main()
{
    // Built once on first call; each title must exactly match an entry of all().
    static const QList<ChannelPreset> presets = titled({ "Stereo", "5.1", "7.1.4" });
    return presets;
}

const QList<ChannelPreset>& ChannelPreset::more()
{
    static const QList<ChannelPreset> presets = titled({ "Mono", "7.1", "9.1.4" });
    return presets;
}

std::optional<ChannelPreset> ChannelPreset::preset(const std::optional<QString>& channelLayout)
{
    if (!channelLayout)
        return std::nullopt;
    for (const ChannelPreset& preset : all()) {
        // The layout must match character for character: L R finds Stereo, while R L or a doubled
        // blank finds nothing.
        if (preset.channelLayout == *channelLayout)
            return preset;
    }
    return std::nullopt;
}

QList<ChannelPreset> ChannelPreset::presetsForMenu(const std::optional<QString>& channelLayout)
{
    const auto current = preset(channelLayout);
    // Example: Mono's layout gives Stereo, 5.1 and 7.1.4 plus Mono, which the count sort puts
    // first: Mono, Stereo, 5.1, 7.1.4.
    if (!current || main().contains(*current))
        return main();
    QList<ChannelPreset> presets = main();
    presets.append(*current);
    std::stable_sort(presets.begin(), presets.end());
    return presets;
}

QList<ChannelPreset> ChannelPreset::morePresets(const std::optional<QString>& excludingLayout)
{
    const auto current = preset(excludingLayout);
    if (!current)
        return more();
    QList<ChannelPreset> presets = more();
    // Removes by labels: excluding 7.1 leaves Mono and 9.1.4, and excluding a main format removes
    // nothing.
    presets.removeAll(*current);
    return presets;
}

std::optional<QString> ChannelPreset::presetImageName(qint64 channelCount)
{
    // Counts with no image, such as 4, give none.
    switch (channelCount) {
    case 1:
        return QStringLiteral("preset.mono");
    case 2:
        return QStringLiteral("preset.stereo");
    case 6:
        return QStringLiteral("preset.51");
    case 8:
        return QStringLiteral("preset.71");
    case 12:
        return QStringLiteral("preset.714");
    case 14:
        return QStringLiteral("preset.914");
    default:
        return std::nullopt;
    }
}
