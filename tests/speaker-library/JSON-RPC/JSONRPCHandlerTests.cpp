/*
 * Tests the JSON-RPC error type and the call forms of a handler, using a fake handler that answers
 * each call through a closure. An error decodes from its code and message only, and both must be
 * present with the right types. The untyped call needs a text result. The typed call encodes its
 * params and records the name of the result type. The callback forms deliver their outcome after
 * call() has returned and exactly once, and they pass errors on unchanged.
 */
#include "JSON-RPC/Error.h"
#include "JSON-RPC/JSONRPCHandler.h"

#include "FakeRPCHandler.h"
#include "RPCTestSupport.h"

using namespace Qt::StringLiterals;
using namespace TestSupport;
using FakeHandler = TestSupport::FakeRPCHandler;

namespace {

std::shared_ptr<FakeHandler> answering(JSON::Value result)
{
    // A fake handler that gives the same result to every call.
    return std::make_shared<FakeHandler>(FakeHandler::result(result));
}

std::shared_ptr<FakeHandler> failingAtOnce()
{
    // The closure throws from inside the handler, so each caller sees the failure only through the
    // task or callback.
    return std::make_shared<FakeHandler>([](const FakeHandler::Call&) -> JSON::Value {
        throw JSONRPC::Error(JSONRPC::Error::Code::methodNotFound, u"Method not found"_s);
    });
}

} // namespace

TEST(JSONRPCError, DecodesCodeAndMessageOnly)
{
    const auto error = JSON::decode<JSONRPC::Error>(
        JSON::Value { { "code", -32601 }, { "message", "Method not found" }, { "data", { { "x", 1 } } } });
    EXPECT_EQ(error.code(), JSONRPC::Error::Code::methodNotFound);
    EXPECT_EQ(error.message(), u"Method not found"_s);
    // The data member is dropped when decoding, so encoding again gives only code and message.
    EXPECT_EQ(error.toJSON(), (JSON::Value { { "code", -32601 }, { "message", "Method not found" } }));

    // Each of these fails: message missing, code as text, code not an integer, code missing.
    for (const JSON::Value& bad : { JSON::Value { { "code", -32601 } },
                                    JSON::Value { { "code", "-32601" }, { "message", "m" } },
                                    JSON::Value { { "code", 1.5 }, { "message", "m" } },
                                    JSON::Value { { "message", "m" } } })
        EXPECT_THROW(JSON::decode<JSONRPC::Error>(bad), JSON::DecodingError) << bad.dump();

    // Codes compare by raw value, even for values that have no name.
    EXPECT_EQ(JSONRPC::Error::Code { -1 }, JSONRPC::Error::Code { -1 });
    EXPECT_NE(JSONRPC::Error::Code { 42 }, JSONRPC::Error::Code { -1 });
    EXPECT_EQ(JSONRPC::Error::Code::serverError.rawValue, -32099);
}

TEST(JSONRPCHandler, CallWithoutResultStillNeedsAText)
{
    // With no result type, the call still decodes its result as text. "ok" passes, while null, a
    // boolean, a number and an object each end in a DecodingError.
    EXPECT_NO_THROW(runTask(answering("ok")->call(u"nodra_set_height_layer"_s, JSON::Value::object())));
    for (const JSON::Value& result : { JSON::Value(nullptr), JSON::Value(true), JSON::Value(0),
                                       JSON::Value::object() }) {
        EXPECT_THROW(runTask(answering(result)->call(u"m"_s, JSON::Value::object())),
                     JSON::DecodingError)
            << result.dump();
    }
}

TEST(JSONRPCHandler, TypedCallEncodesParamsAndNamesTheResultType)
{
    JSON::Value seen;
    auto handler = std::make_shared<FakeHandler>([&](const FakeHandler::Call& call) {
        // Records the params the fake received, so the encoding of the typed argument can be
        // checked.
        seen = call.params;
        return JSON::Value { 1, 2, 3 };
    });
    const QList<qint64> result = runTask(
        handler->call(u"m"_s, QList<QString> { u"a"_s }, JSONRPC::resultType<QList<qint64>>));
    EXPECT_EQ(result, (QList<qint64> { 1, 2, 3 }));
    // A one-element QList<QString> encodes as a JSON array holding one string.
    EXPECT_EQ(seen, JSON::Value { "a" });
    // The expected type is named from the C++ type, so qint64 appears as "QList<long long>".
    EXPECT_EQ(handler->calls.last().expectedResultType, u"QList<long long>"_s);
}

TEST(JSONRPCHandler, CallbackBridgesCallBackOnceAndNeverFromWithin)
{
    struct Case {
        const char* name;
        std::shared_ptr<FakeHandler> handler;
        bool succeeds;
    };
    // Three outcomes: a text result, an error thrown by the handler, and a result that fails to
    // decode as text.
    const Case cases[] = {
        { "text result", answering("ok"), true },
        { "error answer", failingAtOnce(), false },
        { "result that is not text", answering(5), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        std::optional<Core::Result<void>> outcome;
        c.handler->call(u"source_set_volume"_s, JSON::Value::object(),
                        [&](Core::Result<void> result) {
                            ++calls;
                            outcome = result;
                        });
        // The callback has not run when call() returns, even when the fake throws at once.
        EXPECT_EQ(calls, 0);
        ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
        // Processing further events must not run the callback a second time.
        processEvents();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(outcome->isSuccess(), c.succeeds);
    }

    // The typed bridge hands on the value, or the error object as it came.
    std::optional<Core::Result<qint64>> typed;
    answering(7)->call(u"m"_s, JSON::Value::object(), JSONRPC::resultType<qint64>,
                       [&](Core::Result<qint64> result) { typed = result; });
    ASSERT_TRUE(waitUntil([&] { return typed.has_value(); }));
    EXPECT_EQ(typed->value(), 7);

    std::optional<Core::Result<qint64>> failed;
    failingAtOnce()->call(u"m"_s, JSON::Value::object(), JSONRPC::resultType<qint64>,
                          [&](Core::Result<qint64> result) { failed = result; });
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    // value() rethrows the JSONRPC::Error that the handler threw.
    EXPECT_THROW(failed->value(), JSONRPC::Error);
}
