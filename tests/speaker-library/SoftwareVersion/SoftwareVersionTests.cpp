/*
 * Table-driven checks of the version types. SemanticVersion parses one to three dot-separated
 * integers, rejects overflow and malformed text, orders its values and has two text forms.
 * NodraSoftwareVersion sorts speaker version texts into release, development-build or branch
 * values and gives each a description, equality and a hash. SoftwareFeature decides support from
 * such a value and reports per-feature minimum release and development build. In the parse rows
 * std::nullopt means the text must be rejected, and SCOPED_TRACE labels each failure with its row.
 */
#include "SoftwareVersion/NodraSoftwareVersion.h"
#include "SoftwareVersion/SemanticVersion.h"
#include "SoftwareVersion/SoftwareFeature.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One parse row: the input text and the version it must yield, or std::nullopt when fromString
// must reject it.
struct SemanticCase {
    const char* text;
    std::optional<SemanticVersion> expected;
};

struct VersionCase {
    const char* text;
    std::optional<NodraSoftwareVersion> expected;
};

} // namespace

// Missing components default to zero, and a sign is accepted before the first component. The
// largest signed 64-bit value parses, but one more overflows and is rejected. Empty components,
// leading whitespace, a lone sign, letters and a fourth component all fail.
TEST(SemanticVersionTests, ParsesOneToThreeIntegers)
{
    const SemanticCase cases[] = {
        {"1", SemanticVersion(1, 0, 0)},
        {"1.2", SemanticVersion(1, 2, 0)},
        {"1.2.3", SemanticVersion(1, 2, 3)},
        {"+1.2.3", SemanticVersion(1, 2, 3)},
        {"-1.0.7", SemanticVersion(-1, 0, 7)},
        {"9223372036854775807", SemanticVersion(9223372036854775807LL)},
        {"9223372036854775808", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {"", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.a", std::nullopt},
        {" 1", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        // The comparison is between optionals, so a rejected parse matches only a std::nullopt
        // row.
        EXPECT_EQ(SemanticVersion::fromString(QString::fromUtf8(row.text)), row.expected);
    }
}

TEST(SemanticVersionTests, OrdersAndDescribes)
{
    // The order compares major, then minor, then patch, so 1.9.9 sorts below 2.0.0 even though its
    // later parts are larger.
    EXPECT_LT(SemanticVersion(1, 3, 9), SemanticVersion(1, 4, 0));
    EXPECT_LT(SemanticVersion(1, 9, 9), SemanticVersion(2));
    EXPECT_EQ(SemanticVersion(1, 4, 0).description(), "1.4.0");
    EXPECT_EQ(SemanticVersion(0, 0, 0).description(), "0.0.0");
    // compactDescription drops only trailing zero components: 1.2.0 gives "1.2" and 1.0.0 gives
    // "1", 1.0.3 keeps its inner zero, and 0.0.0 shrinks to "0".
    EXPECT_EQ(SemanticVersion(0, 0, 0).compactDescription(), "0");
    EXPECT_EQ(SemanticVersion(1, 0, 3).compactDescription(), "1.0.3");
    EXPECT_EQ(SemanticVersion(1, 2, 0).compactDescription(), "1.2");
    EXPECT_EQ(SemanticVersion(1, 0, 0).compactDescription(), "1");
}

TEST(NodraSoftwareVersionTests, ParsesSpeakerVersionTexts)
{
    using V = NodraSoftwareVersion;
    // The case-sensitive "Ostenvale-" marker makes a release even after other text, and it wins
    // over "Marlquay". The version runs to the next hyphen and the rest becomes the suffix, so
    // "-rc1-x" gives suffix "rc1-x", while a space leaves "0 Marlquay12" to be read as a number
    // and fail. "Marlquay" followed directly by an integer is a development build. Text with
    // neither marker, including the lowercase form and the empty text, becomes a branch named by
    // the whole text.
    const VersionCase cases[] = {
        {"Ostenvale-1.4.2", V::release({1, 4, 2}, "")},
        {"Ostenvale-1.4.2-rc1-x", V::release({1, 4, 2}, "rc1-x")},
        {"Ostenvale-1.4", V::release({1, 4, 0}, "")},
        {"Ostenvale--1.4", V::release({1, 4, 0}, "")},
        {"build Ostenvale-2.0.1-beta", V::release({2, 0, 1}, "beta")},
        {"Ostenvale-1.4.0 Marlquay12", std::nullopt}, // the release marker wins, and "0 Marlquay12" is no number
        {"Marlquay7-Ostenvale-1.5.0", V::release({1, 5, 0}, "")},
        {"Ostenvale-", std::nullopt},
        {"Ostenvale-abc", std::nullopt},
        {"Ostenvale-1.2.3.4", std::nullopt},
        {"Marlquay366", V::development(366)},
        {"Marlquay-5", V::development(-5)},
        {"Marlquay", std::nullopt},
        {"Marlquay 366", std::nullopt},
        {"ostenvale-1.4.2", V::branch("ostenvale-1.4.2")},
        {"feature/speaker-x", V::branch("feature/speaker-x")},
        {"", V::branch("")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(V::fromString(QString::fromUtf8(row.text)), row.expected);
    }
}

TEST(NodraSoftwareVersionTests, TextFormAndIdentity)
{
    using V = NodraSoftwareVersion;
    // A release appends "-" and its suffix only when the suffix is non-empty. A development build
    // is written back with its "Marlquay" prefix.
    EXPECT_EQ(V::release({1, 4, 2}, "").description(), "1.4.2");
    EXPECT_EQ(V::release({1, 4, 2}, "rc1-x").description(), "1.4.2-rc1-x");
    EXPECT_EQ(V::development(366).description(), "Marlquay366");
    EXPECT_EQ(V::branch("main").description(), "main");

    // Equality and qHash take the kind into account as well as the fields. Releases that differ
    // only in suffix differ, and neither build 0 nor an empty release equals an empty branch.
    EXPECT_EQ(V::release({1, 4, 2}, "a"), V::release({1, 4, 2}, "a"));
    EXPECT_EQ(qHash(V::release({1, 4, 2}, "a")), qHash(V::release({1, 4, 2}, "a")));
    EXPECT_NE(V::release({1, 4, 2}, "a"), V::release({1, 4, 2}, "b"));
    EXPECT_NE(V::development(0), V::branch(""));
    EXPECT_NE(V::release({}, ""), V::branch(""));
}

TEST(SoftwareFeatureTests, GatesByVersion)
{
    using V = NodraSoftwareVersion;
    struct Row {
        V version;
        bool rebonding;
        bool wifiRepair;
        bool timeSync;
    };
    // Releases are gated on the numeric version alone, so "rc1" on 1.4.0 still qualifies.
    // Development builds are gated on the build number: time sync starts at 342, the other two at
    // 366. A branch gets no feature even when its name reads like a newer release.
    const Row rows[] = {
        {V::release({1, 4, 0}, ""), true, true, true},
        {V::release({1, 4, 0}, "rc1"), true, true, true},
        {V::release({1, 3, 9}, ""), false, false, false},
        {V::release({2, 0, 0}, ""), true, true, true},
        {V::development(366), true, true, true},
        {V::development(365), false, false, true},
        {V::development(350), false, false, true},
        {V::development(341), false, false, false},
        {V::branch("Ostenvale-9.9.9"), false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version.description().toStdString());
        EXPECT_EQ(SoftwareFeature(SoftwareFeature::rebonding).isSupported(row.version), row.rebonding);
        EXPECT_EQ(SoftwareFeature(SoftwareFeature::wifiRepair).isSupported(row.version), row.wifiRepair);
        EXPECT_EQ(SoftwareFeature(SoftwareFeature::timeSyncTarNetStatus).isSupported(row.version), row.timeSync);
    }
    // minimumVersions carries both thresholds, the release and the development build, that
    // isSupported compares against.
    const auto minimum = SoftwareFeature(SoftwareFeature::timeSyncTarNetStatus).minimumVersions();
    EXPECT_EQ(minimum.release, SemanticVersion(1, 4, 0));
    EXPECT_EQ(minimum.developmentBuild, 342);
    EXPECT_EQ(SoftwareFeature(SoftwareFeature::rebonding).minimumVersions().developmentBuild, 366);
}
