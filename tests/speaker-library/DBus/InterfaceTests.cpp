#include "DBus/Interface.h"

#include "Core/Constants.h"
#include "FakeMessageHandler.h"
#include "FakeRPCHandler.h"
#include "JSON-RPC/Error.h"
#include "JSON-RPC/Handlers/Version2.h"
#include "TestSupport.h"

using namespace Qt::StringLiterals;
using namespace TestSupport;

namespace {

const JSON::Value emptyReply = { { "sender", ":1.2" }, { "signature", "" }, { "body", JSON::Value::array() } };

DBus::Interface factoryReset(std::shared_ptr<JSONRPCHandler> handler)
{
    return DBus::Interface(std::move(handler), QLatin1String(Constants::devicePrefix) + u".FactoryReset"_s,
                           QLatin1String(Constants::deviceObjectPathPrefix) + u"/FactoryResetProvider"_s,
                           QLatin1String(Constants::devicePrefix) + u".FactoryReset"_s);
}

} // namespace

TEST(DBusInterface, CallWithoutArgumentsSendsTheEnvelopeOverCall)
{
    auto transport = std::make_shared<FakeMessageHandler>();
    auto client = std::make_shared<JSONRPC::Handlers::Version2>(transport);
    auto reboot = factoryReset(client).call(u"RebootNow"_s);

    ASSERT_EQ(transport->sent.size(), 1);
    const JSON::Value request = transport->sentJSON(0);
    EXPECT_EQ(request.at("method"), "call");
    EXPECT_EQ(request.at("params"),
              (JSON::Value { { "destination", "com.olvane.nodra.FactoryReset" },
                             { "path", "/com/olvane/nodra/FactoryResetProvider" },
                             { "interface", "com.olvane.nodra.FactoryReset" },
                             { "method", "RebootNow" },
                             { "signature", "" },
                             { "body", JSON::Value::array() } }));
    transport->deliver(FakeMessageHandler::answer(transport->sentId(0), emptyReply));
    EXPECT_NO_THROW(runTask(std::move(reboot)));
}

TEST(DBusInterface, ReplyMustDecodeEvenWhenNothingIsWanted)
{
    struct Case {
        const char* name;
        JSON::Value reply;
        bool succeeds;
    };
    const Case cases[] = {
        { "empty body", emptyReply, true },
        { "null body", { { "sender", "s" }, { "signature", "" }, { "body", nullptr } }, false },
        { "no sender", { { "signature", "" }, { "body", JSON::Value::array() } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(c.reply));
        if (c.succeeds)
            EXPECT_NO_THROW(runTask(factoryReset(handler).call(u"RebootNow"_s)));
        else
            EXPECT_THROW(runTask(factoryReset(handler).call(u"RebootNow"_s)), JSON::DecodingError);
        EXPECT_EQ(handler->calls.last().expectedResultType, u"Response<Tuple0>"_s);
    }
}

TEST(DBusInterface, ResultFormsGiveTheBody)
{
    auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(
        { { "sender", "s" }, { "signature", "as" }, { "body", { "a", "b" } } }));
    const DBus::Interface objects(handler, u"com.olvane.nodra.AudioSourceServer"_s,
                                  u"/com/olvane/nodra/AudioSource/Runtime"_s,
                                  u"org.freedesktop.DBus.ObjectManager"_s);
    EXPECT_EQ(runTask(objects.call(u"GetManagedObjects"_s, u""_s, JSONRPC::resultType<QList<QString>>)),
              (QList<QString> { u"a"_s, u"b"_s }));
    EXPECT_EQ(runTask(objects.call(u"Get"_s, u"s"_s, DBus::Tuple1<QString>(u"x"_s),
                                   JSONRPC::resultType<DBus::Tuple1<QString>>)).a,
              u"a"_s);
    EXPECT_EQ(handler->calls.last().params.at("body"), JSON::Value::array({ "x" }));
    EXPECT_EQ(handler->calls.last().params.at("signature"), "s");
}

TEST(DBusInterface, ErrorAnswersReachBothForms)
{
    auto handler = std::make_shared<FakeRPCHandler>([](const FakeRPCHandler::Call&) -> JSON::Value {
        throw JSONRPC::Error(JSONRPC::Error::Code::internalError, u"no such object"_s);
    });
    const DBus::Interface player(handler, u"d"_s, u"/p"_s, u"i"_s);
    EXPECT_THROW(runTask(player.call(u"Load"_s, u"s"_s, DBus::Tuple1<QString>(u"/a.wav"_s))),
                 JSONRPC::Error);

    int calls = 0;
    std::optional<Core::Result<void>> outcome;
    player.call(u"PlayOneShot"_s, u"sd"_s, DBus::Tuple2<QString, double>(u"/a.wav"_s, 0.3),
                [&](Core::Result<void> result) {
                    ++calls;
                    outcome = result;
                });
    EXPECT_EQ(calls, 0) << "never called back from within the call";
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(outcome->value(), JSONRPC::Error);
}

TEST(DBusInterface, CompletionFormsOutliveTheInterfaceObject)
{
    auto handler = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result(
        { { "sender", "s" }, { "signature", "s" }, { "body", { "done" } } }));
    std::optional<Core::Result<DBus::Tuple1<QString>>> typed;
    std::optional<Core::Result<void>> plain;
    {
        const DBus::Interface transient(handler, u"d"_s, u"/p"_s, u"i"_s);
        transient.call(u"Status"_s, JSONRPC::resultType<DBus::Tuple1<QString>>,
                       [&](Core::Result<DBus::Tuple1<QString>> result) { typed = result; });
        transient.call(u"RebootNow"_s, [&](Core::Result<void> result) { plain = result; });
    }
    ASSERT_TRUE(waitUntil([&] { return typed && plain; }));
    EXPECT_EQ(typed->value().a, u"done"_s);
    EXPECT_TRUE(plain->isSuccess());
    EXPECT_EQ(handler->calls.size(), 2);
}
