/*
 * Tests the store that maps dotted label prefixes to log levels and keeps them in the
 * application's settings under one key as compact JSON. The helpers store and stored talk to
 * QSettings directly, so a test can seed a state before a manager is built or check exactly what a
 * manager wrote. A manager resolves a label from the specified prefixes that begin its text and
 * records the label's dotted prefixes as known. It saves known and specified prefixes only when a
 * change alters them, while the fallback level stays in memory. Several tests clear or overwrite
 * the key first, since a later manager loads whatever an earlier one saved.
 */
#include "PrivateSettingsCheck.h"
#include "TestSupport.h"

#include "logging/LogLevelManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <map>

using Logging::Level;

namespace {

// Writes raw bytes under the manager's key without going through a manager, so the next manager
// made loads a chosen state, valid or not.
void store(const QByteArray& json)
{
    QSettings().setValue(LogLevelManager::stateKey(), json);
}

// Reads back the raw bytes last saved; an absent key gives an empty array.
QByteArray stored()
{
    return QSettings().value(LogLevelManager::stateKey()).toByteArray();
}

} // namespace

// Pins the key's literal text, since state saved by an earlier launch is found only under this
// exact name.
TEST(LogLevelManager, StateKeyIsThePrefixedName)
{
    EXPECT_EQ(LogLevelManager::stateKey(), QStringLiteral("com.olvane.Logging.LogLevelManager.State"));
}

// The longest known prefix that begins the label's text and has an explicit level wins.
TEST(LogLevelManager, ResolvesLevelsFromDottedPrefixes)
{
    // One scenario: explicit levels set in map order, an optional fallback, the label asked about,
    // and the level and known prefixes expected afterwards.
    struct Row {
        const char* name;
        std::map<QString, Level> specified;
        std::optional<Level> fallback;
        QString label;
        Level expected;
        QStringList known; // after the request
    };
    // Known prefixes are the label cut before each dot after the first, plus the whole label when
    // it has a dot: "a..b" gives "a." and "a..b", "plain" gives none. Matching is textual:
    // "a.bc.d" begins with "a.b", so that row resolves to error even though "a.b" is not one of
    // its components.
    const Row rows[] = {
        {"nothing set gives the fallback", {}, std::nullopt, "a.b.c", Level::debug, {"a.b", "a.b.c"}},
        {"a changed fallback", {}, Level::warning, "a.b.c", Level::warning, {"a.b", "a.b.c"}},
        {"a prefix's level", {{"a.b", Level::error}}, std::nullopt, "a.b.c", Level::error, {"a.b", "a.b.c"}},
        {"the longest prefix wins", {{"a.b", Level::error}, {"a.b.c", Level::trace}}, std::nullopt,
         "a.b.c", Level::trace, {"a.b", "a.b.c"}},
        {"matching is by text", {{"a.b", Level::error}}, std::nullopt, "a.bc.d", Level::error,
         {"a.b", "a.bc", "a.bc.d"}},
        {"no dot records nothing", {}, Level::info, "plain", Level::info, {}},
        {"no dot, yet a known textual prefix", {{"pla", Level::critical}}, std::nullopt, "plain",
         Level::critical, {"pla"}},
        {"empty components count", {}, std::nullopt, "a..b", Level::debug, {"a.", "a..b"}},
        {"a prefix without its own level is skipped", {{"x", Level::notice}}, std::nullopt, "x.y.z",
         Level::notice, {"x", "x.y", "x.y.z"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the key before each manager is made keeps a row from inheriting what the
        // previous row's manager saved.
        QSettings().remove(LogLevelManager::stateKey());
        LogLevelManager manager;
        for (const auto& [prefix, level] : row.specified)
            manager.setLogLevel(level, prefix);
        if (row.fallback)
            manager.setFallbackLogLevel(*row.fallback);
        EXPECT_EQ(manager.logLevel(row.label), row.expected);
        QStringList known = row.known;
        // Prefixes given a level are known as well, so they are merged in before sorting to match
        // the sorted list knownPrefixes returns.
        for (const auto& [prefix, level] : row.specified) {
            if (!known.contains(prefix))
                known.append(prefix);
        }
        known.sort();
        EXPECT_EQ(manager.knownPrefixes(), known);
    }
}

// The level first resolved for a label is kept: a.b.c stays debug after a.b is set to error, while
// a.b.d, first asked afterwards, gets error and z.y gets the new critical fallback.
TEST(LogLevelManager, TheFirstAnswerForALabelHoldsForTheRun)
{
    LogLevelManager manager;
    EXPECT_EQ(manager.logLevel(QStringLiteral("a.b.c")), Level::debug);
    manager.setLogLevel(Level::error, QStringLiteral("a.b"));
    manager.setFallbackLogLevel(Level::critical);
    EXPECT_EQ(manager.fallbackLogLevel(), Level::critical);
    EXPECT_EQ(manager.logLevel(QStringLiteral("a.b.c")), Level::debug);
    EXPECT_EQ(manager.logLevel(QStringLiteral("a.b.d")), Level::error);
    EXPECT_EQ(manager.logLevel(QStringLiteral("z.y")), Level::critical);
}

// Setting no level on a never-seen prefix still records it as known, and asking a label records
// its prefixes, which reach storage with the next saving change; only the three explicit levels
// appear under specifiedPrefixes.
TEST(LogLevelManager, SavesEachEffectiveChangeAndLoadsItNextLaunch)
{
    {
        LogLevelManager manager;
        manager.setLogLevel(Level::warning, QStringLiteral("com.olvane.NodraTower"));
        manager.setLogLevel(Level::trace, QStringLiteral("com.olvane.NodraTower.RoomSession"));
        manager.setLogLevel(std::nullopt, QStringLiteral("com.olvane.Never"));
        manager.logLevel(QStringLiteral("com.olvane.Seen.Only")); // recorded, saved with the next change
        manager.setLogLevel(Level::info, QStringLiteral("com.olvane.Last"));
        manager.knownPrefixes();
    }
    const QJsonObject json = QJsonDocument::fromJson(stored()).object();
    EXPECT_EQ(json.value(QStringLiteral("specifiedPrefixes")).toObject(),
              (QJsonObject{{"com.olvane.NodraTower", "warning"},
                           {"com.olvane.NodraTower.RoomSession", "trace"},
                           {"com.olvane.Last", "info"}}));
    // No prefix here contains a space, so any space would have to come from indented JSON.
    EXPECT_FALSE(stored().contains(' ')) << "compact";

    // A new manager loads the saved state, so it knows every prefix recorded before, including the
    // shorter ones taken from labels and those set without a level.
    LogLevelManager next;
    EXPECT_EQ(next.knownPrefixes(),
              (QStringList{"com.olvane", "com.olvane.Last", "com.olvane.Never", "com.olvane.NodraTower",
                           "com.olvane.NodraTower.RoomSession", "com.olvane.Seen", "com.olvane.Seen.Only"}));
    EXPECT_EQ(next.specifiedPrefixes(),
              (QMap<QString, Level>{{"com.olvane.NodraTower", Level::warning},
                                    {"com.olvane.NodraTower.RoomSession", Level::trace},
                                    {"com.olvane.Last", Level::info}}));
    // The label begins with the text of the longest specified prefix, so its trace wins over the
    // shorter prefix's warning.
    EXPECT_EQ(next.logLevel(QStringLiteral("com.olvane.NodraTower.RoomSessionVendor")), Level::trace);
    EXPECT_EQ(next.fallbackLogLevel(), Level::debug) << "the fallback is not stored";
}

// The levels share the settings file with the stored account list and the update
// feed's address: whatever the umask, only the owner may read or change it.
TEST(LogLevelManager, TheSavedLevelsAreTheOwnersAloneUnderAnyUmask)
{
    // The body must really save, which the non-empty stored value confirms; otherwise there would
    // be no settings file whose permissions could be checked.
    TestSupport::expectSettingsPrivateUnderAnyUmask([] {
        LogLevelManager().setLogLevel(Level::warning, QStringLiteral("com.olvane.NodraTower"));
        EXPECT_FALSE(stored().isEmpty());
    });
}

TEST(LogLevelManager, SavesNothingWhenAChangeChangesNothing)
{
    store(R"({"knownPrefixes":["a.b","c.d"],"specifiedPrefixes":{"a.b":"info"}})");
    LogLevelManager manager;
    manager.knownPrefixes();
    // The sentinel replaces the loaded state behind the manager's back; if a no-op change saved,
    // it would be overwritten, so equality proves nothing was written.
    const QByteArray sentinel = R"({"knownPrefixes":["sentinel"],"specifiedPrefixes":{}})";
    store(sentinel);

    // a.b already has info and c.d is already known without a level, so neither call changes the
    // state.
    manager.setLogLevel(Level::info, QStringLiteral("a.b"));
    manager.setLogLevel(std::nullopt, QStringLiteral("c.d"));
    manager.knownPrefixes();
    EXPECT_EQ(stored(), sentinel);

    // A prefix never seen, with no level: it becomes known and the state is saved.
    manager.setLogLevel(std::nullopt, QStringLiteral("e.f"));
    EXPECT_EQ(manager.knownPrefixes(), (QStringList{"a.b", "c.d", "e.f"}));
    EXPECT_EQ(manager.specifiedPrefixes(), (QMap<QString, Level>{{"a.b", Level::info}}));
    EXPECT_NE(stored(), sentinel);
    EXPECT_TRUE(stored().contains("\"e.f\""));

    // Removing an explicit level.
    manager.setLogLevel(std::nullopt, QStringLiteral("a.b"));
    // Clearing a prefix that has a level is an effective change, and it empties specifiedPrefixes.
    EXPECT_TRUE(manager.specifiedPrefixes().isEmpty());
}

TEST(LogLevelManager, ListsKnownPrefixesSortedWhateverTheStoredOrder)
{
    // Stored order and unknown keys such as extra are ignored; sorting compares code units, so
    // upper-case "A.b" comes before "a.b".
    store(R"({"specifiedPrefixes":{"m.n":"notice"},"extra":1,"knownPrefixes":["z.y","a.b","m.n","A.b"]})");
    LogLevelManager manager;
    EXPECT_EQ(manager.knownPrefixes(), (QStringList{"A.b", "a.b", "m.n", "z.y"}));
    EXPECT_EQ(manager.logLevel(QStringLiteral("m.n.o")), Level::notice);
}

// Each state is rejected whole: not JSON, a missing list, an unknown level name, a wrong element
// or container type, or a top-level array.
TEST(LogLevelManager, BadStoredStateStartsEmptyAndIsKeptUntilTheNextSave)
{
    const char* const states[] = {
        "not json",
        R"({"specifiedPrefixes":{}})",
        R"({"knownPrefixes":[]})",
        R"({"knownPrefixes":["a.b"],"specifiedPrefixes":{"a.b":"verbose"}})",
        R"({"knownPrefixes":[1],"specifiedPrefixes":{}})",
        R"({"knownPrefixes":{},"specifiedPrefixes":{}})",
        R"(["knownPrefixes","specifiedPrefixes"])",
    };
    for (const char* state : states) {
        SCOPED_TRACE(state);
        store(state);
        testing::internal::CaptureStdout();
        LogLevelManager manager;
        const QStringList known = manager.knownPrefixes();
        const std::string printed = testing::internal::GetCapturedStdout();
        // rfind starting at position 0 matches only at the start, so this checks that the printed
        // error begins with the fixed prefix.
        EXPECT_EQ(printed.rfind("Error loading LogLevelManager state: ", 0), 0u) << printed;
        EXPECT_TRUE(known.isEmpty());
        EXPECT_TRUE(manager.specifiedPrefixes().isEmpty());
        // Loading a bad state changes nothing, so nothing is saved and the bad bytes stay until a
        // real change overwrites them.
        EXPECT_EQ(stored(), QByteArray(state));
    }
}
