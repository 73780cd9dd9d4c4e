/*
 * Tests `Storage::SourceInstance` built from a cloud Source plus a room identifier. It checks
 * defaults for omitted fields, one identity per room, raw texts kept for unnamed types and states,
 * and transport controls with their repeat-mode mapping. It also checks that artwork is kept only
 * for a usable address, that metadata and auth are copied, and that positions are keyed by handle
 * name. Further tests show positions compare as a map and which fields count in equality.
 * `cloudSource()` sets the base fields and leaves every optional group unset, so the first test
 * sees the defaults.
 */
#include "OlvaneCloud/Types/Source.h"
#include "Storage/SourceInstance.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Storage;
using CloudSource = OlvaneCloud::Types::Source;
using TransportControl = SourceInstance::TransportControl;
using Control = TransportControl::Control;
using Key = SourceInstance::Position::Key;

namespace {

// Shared room for most instances; a namespace-scope `const` has internal linkage, so the name
// stays in this file.
const RoomIdentifier room(QStringLiteral("r"));

// The fixture leaves channel layout, metadata, transport controls, artwork, auth and positions
// unset.
CloudSource cloudSource()
{
    CloudSource source;
    source.id = QStringLiteral("a");
    source.name = QStringLiteral("usb-in");
    source.displayName = QStringLiteral("USB");
    source.type = QStringLiteral("usbhost");
    source.state = QStringLiteral("idle");
    source.isActive = true;
    source.volume = 0.4;
    source.isMuted = false;
    return source;
}

} // namespace

TEST(StoredSourceInstanceTests, DefaultsForWhatTheCloudLeftOut)
{
    const SourceInstance instance(cloudSource(), room);
    // The identifier pairs the room given at construction with the source's ID.
    EXPECT_EQ(instance.identifier(), (SourceInstanceIdentifier{room, SourceIdentifier(QStringLiteral("a"))}));
    EXPECT_EQ(instance.name, QStringLiteral("usb-in"));
    EXPECT_EQ(instance.displayName, QStringLiteral("USB"));
    EXPECT_EQ(instance.type, SourceInstance::SourceType::usbhost);
    EXPECT_EQ(instance.state, SourceInstance::State::idle);
    EXPECT_TRUE(instance.isActive);
    EXPECT_EQ(instance.volume, 0.4);
    EXPECT_FALSE(instance.isMuted);
    // An absent channel layout defaults to the ten-channel text shown here.
    EXPECT_EQ(instance.channelLayout, QStringLiteral("1 2 3 4 5 6 7 8 9 10"));
    EXPECT_EQ(instance.metadata, SourceInstance::Metadata{});
    EXPECT_EQ(instance.transportControl, TransportControl{});
    // Default transport is not playing, with repeat disabled.
    EXPECT_FALSE(instance.transportControl.isPlaying);
    EXPECT_EQ(instance.transportControl.repeatMode, TransportControl::RepeatMode::disabled);
    EXPECT_EQ(instance.artwork, std::nullopt);
    EXPECT_EQ(instance.auth, std::nullopt);
    EXPECT_TRUE(instance.positions.isEmpty());
}

TEST(StoredSourceInstanceTests, SameSourceInTwoRoomsIsTwoInstances)
{
    const SourceInstance inR(cloudSource(), room);
    const SourceInstance inQ(cloudSource(), RoomIdentifier(QStringLiteral("q")));
    // The same cloud source in rooms "r" and "q" gives different identifiers that share the source
    // part.
    EXPECT_NE(inR.identifier(), inQ.identifier());
    EXPECT_EQ(inQ.identifier().sourceIdentifier, inR.identifier().sourceIdentifier);
}

TEST(StoredSourceInstanceTests, KeepsTextsTheSystemDoesNotName)
{
    CloudSource source = cloudSource();
    source.type = QStringLiteral("bluetooth");
    source.state = QStringLiteral("warming");
    source.channelLayout = QString();
    const SourceInstance instance(source, room);
    // Type and state texts with no named constant are kept as raw values and not rejected.
    EXPECT_EQ(instance.type.rawValue(), QStringLiteral("bluetooth"));
    EXPECT_EQ(instance.state.rawValue(), QStringLiteral("warming"));
    EXPECT_EQ(instance.channelLayout, QString()); // present but empty stays empty
}

TEST(StoredSourceInstanceTests, TransportControls)
{
    struct Row {
        std::optional<qint64> repeatMode;
        TransportControl::RepeatMode expected;
    };
    // Repeat modes 0, 1 and 2 map to disabled, repeating context and repeating track. Out-of-range
    // -1 and 3, and an absent mode, all fall back to disabled.
    const Row rows[] = {{0, TransportControl::RepeatMode::disabled},
                        {1, TransportControl::RepeatMode::repeatingContext},
                        {2, TransportControl::RepeatMode::repeatingTrack},
                        {-1, TransportControl::RepeatMode::disabled},
                        {3, TransportControl::RepeatMode::disabled},
                        {std::nullopt, TransportControl::RepeatMode::disabled}};
    for (const Row& row : rows) {
        CloudSource source = cloudSource();
        // Starting from a default-constructed group and setting only `isPlaying` shows the other
        // defaults: no shuffle, position 0 and no supported controls.
        source.transportControls = CloudSource::TransportControls{};
        source.transportControls->isPlaying = true;
        source.transportControls->repeatMode = row.repeatMode;
        const TransportControl transport = SourceInstance(source, room).transportControl;
        EXPECT_EQ(transport.repeatMode, row.expected) << row.repeatMode.value_or(99);
        EXPECT_TRUE(transport.isPlaying);
        EXPECT_FALSE(transport.isShuffling);
        EXPECT_EQ(transport.position, 0);
        EXPECT_TRUE(transport.supportedControls.isEmpty());
    }

    CloudSource source = cloudSource();
    // "rewind" has no named constant but is kept as a `Control` built from its raw text beside
    // `play` and `pause`.
    source.transportControls = CloudSource::TransportControls{
        false, true, 1, 42.5, QSet<QString>{QStringLiteral("play"), QStringLiteral("pause"), QStringLiteral("rewind")}};
    const TransportControl transport = SourceInstance(source, room).transportControl;
    EXPECT_TRUE(transport.isShuffling);
    EXPECT_EQ(transport.position, 42.5);
    EXPECT_EQ(transport.supportedControls,
              (QSet<Control>{Control::play, Control::pause, Control(QStringLiteral("rewind"))}));
    // `description()` wraps the raw value in this fixed form.
    EXPECT_EQ(Control::enableShuffle.description(), QStringLiteral("Control(rawValue: \"enableShuffle\")"));
}

TEST(StoredSourceInstanceTests, ArtworkOnlyForAnAddress)
{
    struct Row {
        std::optional<QString> text;
        bool hasArtwork;
    };
    const Row rows[] = {{std::nullopt, false},
                        {QString(), false},
                        {QStringLiteral("https://img.example/cover.jpg"), true},
                        {QStringLiteral("http://[::1"), false}};
    for (const Row& row : rows) {
        CloudSource source = cloudSource();
        if (row.text)
            source.artwork = CloudSource::Artwork{*row.text};
        const auto artwork = SourceInstance(source, room).artwork;
        // The assertion ends the test on a mismatch, so the `QUrl` check below runs only when
        // artwork was expected.
        ASSERT_EQ(artwork.has_value(), row.hasArtwork) << row.text.value_or(QStringLiteral("(none)")).toStdString();
        if (artwork) {
            EXPECT_EQ(artwork->artworkURL, QUrl(*row.text));
        }
    }
}

TEST(StoredSourceInstanceTests, MetadataAndAuthAreCopied)
{
    CloudSource source = cloudSource();
    // The `nullopt` second metadata field must stay `nullopt` after copying.
    source.metadata = CloudSource::Metadata{QStringLiteral("Artist"), std::nullopt, QStringLiteral("Song"), 201.5};
    source.auth = CloudSource::Auth{true, QStringLiteral("listener")};
    const SourceInstance instance(source, room);
    EXPECT_EQ(instance.metadata,
              (SourceInstance::Metadata{QStringLiteral("Artist"), std::nullopt, QStringLiteral("Song"), 201.5}));
    EXPECT_EQ(instance.auth, (SourceInstance::Auth{true, QStringLiteral("listener")}));
}

TEST(StoredSourceInstanceTests, HandlePositions)
{
    CloudSource source = cloudSource();
    // Raw handle names map to keys: "0" to source, and "L", "C" and "R" to left, center and right.
    // "X" and lowercase "l" are not handles and are dropped, so six entries give four positions.
    source.positions = QMap<QString, CloudSource::Position>{
        {QStringLiteral("0"), {1, 2, 45, QStringLiteral("N-1"), QStringLiteral("v3")}},
        {QStringLiteral("L"), {-1, 0, std::nullopt, std::nullopt, std::nullopt}},
        {QStringLiteral("C"), {0, 1, std::nullopt, QString(), std::nullopt}},
        {QStringLiteral("R"), {1, 0, 0, std::nullopt, std::nullopt}},
        {QStringLiteral("X"), {9, 9, std::nullopt, std::nullopt, std::nullopt}},
        {QStringLiteral("l"), {8, 8, std::nullopt, std::nullopt, std::nullopt}},
    };
    const auto positions = SourceInstance(source, room).positions;
    EXPECT_EQ(positions.size(), 4);
    EXPECT_EQ(positions.value(Key::source),
              (SourceInstance::Position{1, 2, 45, NodraSerialNumber(QStringLiteral("N-1")), QStringLiteral("v3")}));
    // For "L", the missing third value becomes 0, the missing snap stays `nullopt` and the missing
    // last text becomes an empty `QString`.
    EXPECT_EQ(positions.value(Key::left), (SourceInstance::Position{-1, 0, 0, std::nullopt, QString()}));
    EXPECT_EQ(positions.value(Key::center).snapToNodra, std::nullopt); // empty text snaps to nothing
    EXPECT_TRUE(positions.contains(Key::right));

    source.positions = QMap<QString, CloudSource::Position>{};
    // An empty map given by the cloud yields no positions.
    EXPECT_TRUE(SourceInstance(source, room).positions.isEmpty());

    // Key lookup is case-sensitive and takes exactly one handle name. `rawValue` maps the source
    // key back to "0".
    EXPECT_EQ(SourceInstance::Position::key(u"C"), Key::center);
    EXPECT_EQ(SourceInstance::Position::key(u"c"), std::nullopt);
    EXPECT_EQ(SourceInstance::Position::key(u"LL"), std::nullopt);
    EXPECT_EQ(SourceInstance::Position::rawValue(Key::source), QStringLiteral("0"));
}

// The positions compare as a map: the handles held and where, not the order in which
// they were set; iteration goes by handle.
TEST(StoredSourceInstanceTests, PositionsCompareAsAMap)
{
    using Position = SourceInstance::Position;
    const Position left{-1, 0, 0, std::nullopt, QString()};
    const Position right{1, 0, 90, NodraSerialNumber(QStringLiteral("N-1")), QStringLiteral("2")};
    SourceInstance::Positions a;
    // `right` is inserted first and `left` is set twice, to check replacement and ordering below.
    a.insert(Key::right, right);
    a.insert(Key::left, Position{});
    a.insert(Key::left, left); // replaces
    const SourceInstance::Positions b{{Key::left, left}, {Key::right, right}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.size(), 2);
    QList<Key> keys;
    for (auto it = a.cbegin(); it != a.cend(); ++it)
        keys.append(it.key());
    // Iteration goes by key, left before right, though right was inserted first.
    EXPECT_EQ(keys, (QList<Key>{Key::left, Key::right}));
    // Reading a missing handle gives a default `Position` while `contains` stays false, so
    // presence must be tested with `contains`.
    EXPECT_EQ(a.value(Key::center), Position{});
    EXPECT_FALSE(a.contains(Key::center));

    // Moving, adding or removing a single handle must each make the map unequal to `b`.
    const struct {
        const char* change;
        std::function<void(SourceInstance::Positions&)> apply;
    } changes[] = {
        {"a handle moved", [](auto& positions) { positions.insert(Key::left, Position{-1, 0.5, 0, std::nullopt, QString()}); }},
        {"a handle added", [](auto& positions) { positions.insert(Key::center, Position{}); }},
        {"a handle removed", [](auto& positions) { positions.remove(Key::right); }},
    };
    for (const auto& change : changes) {
        SourceInstance::Positions changed = b;
        change.apply(changed);
        EXPECT_NE(changed, b) << change.change;
    }
}

TEST(StoredSourceInstanceTests, EqualityIgnoresDroppedFieldsOnly)
{
    CloudSource other = cloudSource();
    // Path, media type, mix type and destination are not kept, so instances differing only there
    // are equal and hash equally.
    other.path = QStringLiteral("/dev/x");
    other.mediaType = QStringLiteral("audio");
    other.mixType = QStringLiteral("stereo");
    other.destination = QStringLiteral("room");
    EXPECT_EQ(SourceInstance(cloudSource(), room), SourceInstance(other, room));
    EXPECT_EQ(qHash(SourceInstance(cloudSource(), room)), qHash(SourceInstance(other, room)));

    SourceInstance changed(cloudSource(), room);
    // One extra supported control, or one extra position, is enough to break equality.
    changed.transportControl.supportedControls.insert(Control::stop);
    EXPECT_NE(changed, SourceInstance(cloudSource(), room));
    changed = SourceInstance(cloudSource(), room);
    changed.positions.insert(Key::left, SourceInstance::Position{});
    EXPECT_NE(changed, SourceInstance(cloudSource(), room));
}
