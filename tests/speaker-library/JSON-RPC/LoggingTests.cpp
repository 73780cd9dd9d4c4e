/*
 * Tests the logging wrapper around a JSON-RPC handler. The wrapper passes each call on to a fake
 * backing handler and writes two lines: one before the call with its method, params and expected
 * type, and one after with the outcome. Both lines use the level the wrapper was given and carry
 * the same function name. A failure is passed on unchanged. The level set for the label can filter
 * both lines out without changing what the backing handler receives.
 */
#include "JSON-RPC/Error.h"
#include "JSON-RPC/Handlers/Logging.h"

#include "LogCapture.h"
#include "FakeRPCHandler.h"
#include "RPCTestSupport.h"

using namespace Qt::StringLiterals;
using namespace TestSupport;
using FakeHandler = TestSupport::FakeRPCHandler;

namespace {

// Runs the install once during static initialisation of this file, before any test here starts.
const bool logCaptureInstalled = LogCapture::install();
// The label the wrapper logs under; the captures and the level changes below address it.
const QString label = u"com.olvane.NodraTower.JSONRPCHandler"_s;

} // namespace

TEST(JSONRPCLogging, WritesTheCallAndItsResult)
{
    LogCapture log(label);
    auto backing = std::make_shared<FakeHandler>(FakeHandler::result("ok"));
    auto logging = std::make_shared<JSONRPC::Handlers::Logging>(backing, Logging::Level::debug);
    runTask(logging->call(u"source_mute"_s, JSON::Value { { "source_id", "a" } }));

    const QList<LogEntry> lines = log.entries();
    ASSERT_EQ(lines.size(), 2);
    // Params are written as compact JSON, and an untyped call names QString as its expected type.
    EXPECT_EQ(lines[0].message,
              u"method = source_mute, params = {\"source_id\":\"a\"}, expectedResultType = QString"_s);
    EXPECT_EQ(lines[1].message, u"result = success(\"ok\")"_s);
    for (const LogEntry& line : lines) {
        EXPECT_EQ(line.level, Logging::Level::debug);
        // Both lines name the same function, written with its argument labels.
        EXPECT_EQ(line.function, u"call(method:params:expectedResultType:)"_s);
    }
}

TEST(JSONRPCLogging, PassesTheSameErrorOn)
{
    LogCapture log(label);
    auto backing = std::make_shared<FakeHandler>([](const FakeHandler::Call&) -> JSON::Value {
        throw JSONRPC::Error(JSONRPC::Error::Code { -32000 }, u"busy"_s);
    });
    auto logging = std::make_shared<JSONRPC::Handlers::Logging>(backing, Logging::Level::info);
    try {
        runTask(logging->call(u"m"_s, JSON::Value::object()));
        ADD_FAILURE() << "succeeded";
    } catch (const JSONRPC::Error& error) {
        // The caller receives an error equal in code and message to the one the backing handler
        // threw.
        EXPECT_EQ(error, JSONRPC::Error(JSONRPC::Error::Code { -32000 }, u"busy"_s));
    }
    ASSERT_EQ(log.messages().size(), 2);
    EXPECT_TRUE(log.messages()[0].startsWith(u"method = m, "_s));
    // A failure is written as failure(...) wrapping the error's code and quoted message.
    EXPECT_EQ(log.messages()[1], u"result = failure(Error(code: -32000, message: \"busy\"))"_s);
}

TEST(JSONRPCLogging, WritesNothingBelowTheLabelsLevel)
{
    LogCapture log(label);
    auto backing = std::make_shared<FakeHandler>(FakeHandler::result("ok"));
    auto logging = std::make_shared<JSONRPC::Handlers::Logging>(backing, Logging::Level::debug);
    runTask(logging->call(u"warm-up"_s, JSON::Value::object())); // makes the logger
    log.clear();
    // Raising the label to info hides the wrapper's debug lines; setting it back to trace
    // afterwards lets later tests see every level again.
    LogCapture::setLevel(label, Logging::Level::info);
    EXPECT_EQ(runTask(logging->call(u"m"_s, JSON::Value::object(), JSONRPC::resultType<QString>)), u"ok"_s);
    LogCapture::setLevel(label, Logging::Level::trace);
    EXPECT_TRUE(log.entries().isEmpty());
    // Filtering changes only the logging, so the backing handler still received both calls.
    EXPECT_EQ(backing->calls.size(), 2);
}
