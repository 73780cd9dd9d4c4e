/*
 * Tests how AudioSourceInterface reads which audio sources a speaker is running. It makes one
 * ObjectManager GetManagedObjects call through a recording RPC handler. The reply body, a list of
 * object maps, is decoded into a map from the last path component of each object to its active
 * flag. A malformed reply or an error answer gives std::nullopt and one debug log entry starting
 * "result = ", while an empty reply gives an empty map and logs nothing. Lookups then match a
 * source identifier against known kinds by prefix.
 */
#include "Sources/AudioSourceInterface.h"

#include "FakeRPCHandler.h"
#include "JSON-RPC/Error.h"
#include "LogCapture.h"
#include "TestSupport.h"

using namespace Qt::StringLiterals;
using namespace TestSupport;

namespace {

// Installed during static initialisation so that any LogCapture created later sees this category.
// Tests assert the flag before relying on captured logs.
const bool logCaptureInstalled = LogCapture::install();

// Log category of AudioSourceInterface, the one LogCapture filters on below.
const QString label = u"com.olvane.NodraTower.AudioSourceInterface"_s;

// Wraps a body in the reply envelope: sender, the D-Bus signature of a list of path-to-interface
// maps, and the body itself.
JSON::Value reply(JSON::Value body)
{
    return { { "sender", ":1.9" }, { "signature", "a{oa{sa{sv}}}" }, { "body", std::move(body) } };
}

// One managed object: the runtime interface with its active flag, plus an empty Properties
// interface that decoding must tolerate next to it.
JSON::Value runtimeObject(bool active)
{
    return { { "com.olvane.nodra.AudioSource.Runtime", { { "active", active } } },
             { "org.freedesktop.DBus.Properties", JSON::Value::object() } };
}

// The usual answer: usbhost0 runs, hdmi0 does not.
const JSON::Value usbActive = reply(JSON::Value::array(
    { { { "/com/olvane/nodra/AudioSource/Runtime/usbhost0", runtimeObject(true) },
        { "/com/olvane/nodra/AudioSource/Runtime/hdmi0", runtimeObject(false) } } }));

// Runs one sources() read against a handler that answers every call with answer, and drives the
// task to completion.
std::optional<AudioSourceInterface::AudioSources> read(const JSON::Value& answer)
{
    auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(answer));
    AudioSourceInterface reader(handler);
    return runTask(reader.sources());
}

} // namespace

TEST(AudioSourceRuntime, ReadsTheObjectManagerOfTheAudioSourceServer)
{
    auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(usbActive));
    AudioSourceInterface reader(handler);
    runTask(reader.sources());
    // Exactly one call is expected, with an empty signature and an empty argument list.
    ASSERT_EQ(handler->calls.size(), 1);
    EXPECT_EQ(handler->calls[0].method, u"call"_s);
    EXPECT_EQ(handler->calls[0].params, (JSON::Value { { "destination", "com.olvane.nodra.AudioSourceServer" },
                                                       { "path", "/com/olvane/nodra/AudioSource/Runtime" },
                                                       { "interface", "org.freedesktop.DBus.ObjectManager" },
                                                       { "method", "GetManagedObjects" },
                                                       { "signature", "" },
                                                       { "body", JSON::Value::array() } }));
}

TEST(AudioSourceRuntime, AnswersDecodeIntoActiveFlagsByObjectName)
{
    using Map = QMap<QString, bool>;
    struct Row {
        const char* name;
        JSON::Value body;
        Map expected;
    };
    // Each element of a body list is one reply map. Names come from the last non-empty path
    // component, so "/a/b/spotify0/" gives spotify0. When two objects share a name, the later one
    // overwrites the earlier, leaving file0 false here.
    const Row rows[] = {
        { "no replies", JSON::Value::array(), {} },
        { "one empty reply", { JSON::Value::object() }, {} },
        { "names are last path components", usbActive.at("body"), Map { { u"usbhost0"_s, true }, { u"hdmi0"_s, false } } },
        { "trailing slash ignored", { { { "/a/b/spotify0/", runtimeObject(true) } } }, Map { { u"spotify0"_s, true } } },
        { "later reply wins", { { { "/x/file0", runtimeObject(true) } }, { { "/y/file0", runtimeObject(false) } } },
          Map { { u"file0"_s, false } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto sources = read(reply(row.body));
        // ASSERT stops the row before sources is dereferenced when the read failed.
        ASSERT_TRUE(sources);
        EXPECT_EQ(sources->sourceMap, row.expected);
    }
}

TEST(AudioSourceRuntime, FailedReadIsToldApartFromAnEmptyRuntime)
{
    ASSERT_TRUE(logCaptureInstalled);
    struct Row {
        const char* name;
        FakeRPCHandler::Answer answer;
    };
    // Each row breaks the answer a different way: an object without the runtime interface, an
    // active flag sent as a string, a body that is an object instead of a list, or a handler that
    // throws a JSON-RPC error. Every row must give std::nullopt, not an empty map.
    const Row rows[] = {
        { "object without the runtime interface",
          FakeRPCHandler::result(reply({ { { "/p/usbhost0", { { "org.freedesktop.DBus.Properties", JSON::Value::object() } } } } })) },
        { "active as a string",
          FakeRPCHandler::result(reply({ { { "/p/usbhost0",
                                             { { "com.olvane.nodra.AudioSource.Runtime", { { "active", "true" } } } } } } })) },
        { "body not a list", FakeRPCHandler::result(reply(JSON::Value::object())) },
        { "error answer",
          [](const FakeRPCHandler::Call&) -> JSON::Value {
              throw JSONRPC::Error(JSONRPC::Error::Code::methodNotFound, u"Method not found"_s);
          } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The capture is created anew per row, so the single-entry count belongs to this row's
        // read alone.
        LogCapture log(label);
        auto handler = std::make_shared<FakeRPCHandler>(row.answer);
        AudioSourceInterface reader(handler);
        EXPECT_EQ(runTask(reader.sources()), std::nullopt);
        ASSERT_EQ(log.entries().size(), 1);
        EXPECT_TRUE(log.messages()[0].startsWith(u"result = "_s)) << log.messages()[0].toStdString();
        EXPECT_EQ(log.entries()[0].level, Logging::Level::debug);
    }
    // The contrast case: an empty list decodes to an empty map and writes nothing to the log.
    LogCapture log(label);
    EXPECT_EQ(read(reply(JSON::Value::array())).value().sourceMap, (QMap<QString, bool> {}));
    EXPECT_TRUE(log.entries().isEmpty()) << "a successful read is not logged";
}

TEST(AudioSourceRuntime, LookupMatchesTheFirstKnownKindOfTheIdentifier)
{
    ASSERT_TRUE(logCaptureInstalled);
    const auto sources = read(usbActive).value();
    // Lookups use AudioSources::operator[] with a source identifier whose kind prefix picks the
    // runtime entry: "usbhost-1" finds usbhost0 (true) and "hdmi" finds hdmi0 (false). A known
    // kind that the runtime lacks reads false. An identifier matching no kind, including one in a
    // different case, reads true and logs. "usbgadget2" must resolve to usbgadget, not usbhost.
    // For "spotify-file" the order of the kind table decides, picking spotify's false over file's
    // true.
    const AudioSourceInterface::AudioSources twoUSB { { { u"usbgadget0"_s, true }, { u"usbhost0"_s, false } } };
    const AudioSourceInterface::AudioSources spotifyOff { { { u"spotify0"_s, false }, { u"file0"_s, true } } };
    struct Row {
        const char* name;
        const AudioSourceInterface::AudioSources& runtime;
        QString identifier;
        bool active;
        bool logged;
    };
    const Row rows[] = {
        { "known kind, active", sources, u"usbhost-1"_s, true, false },
        { "known kind, inactive", sources, u"hdmi"_s, false, false },
        { "known kind the speaker lacks", sources, u"spotify"_s, false, false },
        { "unknown kind counts as active", sources, u"bluetooth"_s, true, true },
        { "usbgadget is not usbhost", twoUSB, u"usbgadget2"_s, true, false },
        { "first row of the table decides", spotifyOff, u"spotify-file"_s, false, false },
        { "case matters", sources, u"USBHOST-1"_s, true, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(label);
        EXPECT_EQ(row.runtime[row.identifier], row.active);
        // The lookup logs only when no prefix matched; known kinds stay silent even when the
        // runtime lacks them.
        if (row.logged)
            EXPECT_EQ(log.messages(),
                      QStringList { u"Could not find matching source prefix for identifier: "_s + row.identifier });
        else
            EXPECT_TRUE(log.messages().isEmpty());
    }
}
