#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// A channel format of the speakers' USB audio inputs: how many channels they carry,
// the name the menu shows, and the channel labels (separated by single blanks) that a
// source instance reports while it runs in that format. Equal by the labels alone,
// ordered by the channel count alone.
struct ChannelPreset {
    qint64 count = 0;
    QString title;
    QString channelLayout;

    // Every format, in ascending count order.
    static const QList<ChannelPreset>& all();
    // The formats of the pop-up's top level: Stereo, 5.1 and 7.1.4.
    static const QList<ChannelPreset>& main();
    // The formats of the "More Formats" sub-menu: Mono, 7.1 and 9.1.4.
    static const QList<ChannelPreset>& more();

    // The format whose labels are exactly the layout text; none for an absent text.
    static std::optional<ChannelPreset> preset(const std::optional<QString>& channelLayout);
    // The top level for the current layout: the main formats, with the current format
    // added in count order when it is not one of them.
    static QList<ChannelPreset> presetsForMenu(const std::optional<QString>& channelLayout);
    // The sub-menu for the current layout: the other formats, without the current one.
    static QList<ChannelPreset> morePresets(const std::optional<QString>& excludingLayout);
    // The name of the image of a channel count, if it has one.
    static std::optional<QString> presetImageName(qint64 channelCount);

    friend bool operator==(const ChannelPreset& a, const ChannelPreset& b) { return a.channelLayout == b.channelLayout; }
    friend bool operator<(const ChannelPreset& a, const ChannelPreset& b) { return a.count < b.count; }
    friend bool operator>(const ChannelPreset& a, const ChannelPreset& b) { return b < a; }
    friend bool operator<=(const ChannelPreset& a, const ChannelPreset& b) { return !(b < a); }
    friend bool operator>=(const ChannelPreset& a, const ChannelPreset& b) { return !(a < b); }
};

Q_DECLARE_METATYPE(ChannelPreset)
