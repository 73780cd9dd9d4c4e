#include "DBus/Request.h"
#include "DBus/Response.h"
#include "DBus/Tuples.h"

#include "TestSupport.h"

using namespace Qt::StringLiterals;

TEST(DBusRequest, WritesAllSixMembers)
{
    const DBus::Request<DBus::Tuple0> reboot { u"com.olvane.nodra.FactoryReset"_s,
                                               u"/com/olvane/nodra/FactoryResetProvider"_s,
                                               u"com.olvane.nodra.FactoryReset"_s, u"RebootNow"_s,
                                               QString(), {} };
    EXPECT_EQ(JSON::encodeValue(reboot),
              (JSON::Value { { "destination", "com.olvane.nodra.FactoryReset" },
                             { "path", "/com/olvane/nodra/FactoryResetProvider" },
                             { "interface", "com.olvane.nodra.FactoryReset" },
                             { "method", "RebootNow" },
                             { "signature", "" },
                             { "body", JSON::Value::array() } }));

    const DBus::Request<DBus::Tuple2<QString, double>> play {
        u"d"_s, u"/p"_s, u"i"_s, u"PlayOneShot"_s, u"sd"_s, DBus::Tuple2<QString, double>(u"/sounds/ping.wav"_s, 0.3)
    };
    const JSON::Value encoded = JSON::encodeValue(play);
    EXPECT_EQ(encoded.at("signature"), "sd");
    EXPECT_EQ(encoded.at("body"), (JSON::Value::array({ "/sounds/ping.wav", 0.3 })));
}

TEST(DBusTuples, CodeAsArraysReadFromTheFront)
{
    using Pair = DBus::Tuple2<QString, QList<qint64>>;
    using Triple = DBus::Tuple3<bool, double, QString>;
    EXPECT_EQ(JSON::encodeValue(DBus::Tuple1<QList<qint64>>({ 1, 2 })), JSON::Value::parse("[[1,2]]"));
    EXPECT_EQ(JSON::decode<Pair>(JSON::encodeValue(Pair(u"x"_s, { 3 }))), Pair(u"x"_s, { 3 }));
    EXPECT_EQ(JSON::decode<Triple>(JSON::Value::parse(R"([true, 0.5, "c", "ignored"])")),
              Triple(true, 0.5, u"c"_s));
    EXPECT_EQ(JSON::decode<DBus::Tuple1<qint64>>(JSON::Value::parse("[1, 2]")).a, 1);

    EXPECT_NO_THROW(JSON::decode<DBus::Tuple0>(JSON::Value::parse("[1, 2]")));
    EXPECT_THROW(JSON::decode<Pair>(JSON::Value::parse(R"(["only one"])")), JSON::DecodingError);
    EXPECT_THROW(JSON::decode<DBus::Tuple1<qint64>>(JSON::Value::parse(R"(["text"])")),
                 JSON::DecodingError);
    for (const char* body : { "{}", "\"text\"", "null" }) {
        EXPECT_THROW(JSON::decode<DBus::Tuple0>(JSON::Value::parse(body)), JSON::DecodingError) << body;
        EXPECT_THROW(JSON::decode<DBus::Tuple1<qint64>>(JSON::Value::parse(body)), JSON::DecodingError) << body;
    }
}

TEST(DBusResponse, NeedsSenderSignatureAndBody)
{
    const auto decode = [](const char* text) {
        return JSON::decode<DBus::Response<DBus::Tuple0>>(JSON::Value::parse(text));
    };
    const auto response = decode(R"({"sender": ":1.7", "interface": null, "signature": "", "body": [], "extra": 1})");
    EXPECT_EQ(response.sender, u":1.7"_s);
    EXPECT_FALSE(response.interface);
    EXPECT_FALSE(response.member);

    const auto full = JSON::decode<DBus::Response<DBus::Tuple1<QString>>>(JSON::Value::parse(
        R"({"sender": "s", "interface": "i", "member": "m", "signature": "s", "body": ["v"]})"));
    EXPECT_EQ(full.interface, u"i"_s);
    EXPECT_EQ(full.member, u"m"_s);
    EXPECT_EQ(full.body.a, u"v"_s);

    for (const char* bad : { R"({"signature": "", "body": []})", R"({"sender": "s", "body": []})",
                             R"({"sender": "s", "signature": ""})", R"({"sender": "s", "signature": "", "body": null})",
                             R"({"sender": "s", "interface": 1, "signature": "", "body": []})" })
        EXPECT_THROW(decode(bad), JSON::DecodingError) << bad;
    EXPECT_THROW(JSON::decode<DBus::Response<DBus::Tuple1<qint64>>>(
                     JSON::Value::parse(R"({"sender": "s", "signature": "", "body": []})")),
                 JSON::DecodingError);
}
