#include "Core/Files.h"
#include "JSON/Coding.h"
#include "OlvaneCloud/Types/Places.h"

#include "PlaceTreeGenerator.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Everything a reader can tell about a value, as text: kinds, members in the order
// forEachMember gives them and by lookup, elements, and every read with its outcome.
struct Trace {
    QString text;

    static QString attempt(const std::function<QString()>& read)
    {
        try {
            return read();
        } catch (const JSON::DecodingError& error) {
            return QStringLiteral("<%1>").arg(error.description());
        }
    }

    static QString of(const JSON::Reader& reader)
    {
        using Kind = JSON::Reader::Kind;
        switch (reader.kind()) {
        case Kind::object: {
            const JSON::ObjectReader object = reader.object();
            QString members;
            object.forEachMember([&](std::string_view key, const JSON::Reader& member) {
                const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
                members += name + u'=' + of(member) + u';';
                // By lookup too (containers by kind only: the walk above shows them).
                members += QStringLiteral("lookup=") + object.withMember(key, [](const JSON::Reader& found) {
                    const Kind kind = found.kind();
                    return kind == Kind::object || kind == Kind::array ? QString::number(int(kind)) : of(found);
                }) + u';';
            });
            return u'{' + members + attempt([&] { return object.required<QString>("absent"); }) + u'}';
        }
        case Kind::array: {
            const JSON::ArrayReader array = reader.array();
            QString elements = QString::number(array.size()) + u':';
            array.forEachElement([&](const JSON::Reader& element) { elements += of(element) + u','; });
            return u'[' + elements + attempt([&] {
                return array.withElement(array.size(), [](const JSON::Reader& past) { return of(past); });
            }) + u']';
        }
        case Kind::number: {
            char exact[64];
            const QString number = attempt([&] {
                std::snprintf(exact, sizeof exact, "%a", reader.number());
                return QString::fromLatin1(exact);
            });
            return QStringLiteral("n(") + number + u'|'
                + attempt([&] { return QString::number(reader.integer()); }) + u')';
        }
        case Kind::string:
            return QStringLiteral("s(") + reader.string() + u')';
        case Kind::boolean:
            return reader.boolean() ? QStringLiteral("true") : QStringLiteral("false");
        case Kind::null:
            return QStringLiteral("null|") + attempt([&] { return reader.string(); });
        case Kind::other:
            break;
        }
        return QStringLiteral("other");
    }

    static Trace fromJSON(const JSON::Reader& reader) { return Trace{of(reader)}; }
};

// Decoding straight from the text, and from the tree the tree parser builds of it.
template <typename T>
QString fromText(const QByteArray& text, std::function<QString(const T&)> show)
{
    return Trace::attempt([&] { return show(JSON::decode<T>(text)); });
}
template <typename T>
QString fromTree(const QByteArray& text, std::function<QString(const T&)> show)
{
    return Trace::attempt([&] { return show(JSON::decode<T>(JSON::Detail::parseTree(text))); });
}

QByteArray nested(int levels, const QByteArray& open, const QByteArray& inner, const QByteArray& close)
{
    return open.repeated(levels) + inner + close.repeated(levels);
}

} // namespace

// The text is read without building a tree, and reads exactly as the tree of it does:
// the same values, members, order, errors and error texts.
TEST(Document, ReadsEveryTextAsItsTreeDoes)
{
    const QByteArray texts[] = {
        R"({"b":1,"a":2,"b":"three","a":null})",
        R"([-0, -0.0, 0, 1e-400, 1.0, 1e3, 1.5, 9223372036854775807, 9223372036854775808,
            18446744073709551615, -9223372036854775808, 123456789012345678])",
        R"([18446744073709551616, -9223372036854775809, 98765432109876543210123, 1e308])",
        R"(["caf\u00e9", "é", "\ud83d\ude00", "a\u0000b", "sixteen-chars-ok", "seventeen-chars-x", ""])",
        R"({"x":{"y":[{"z":null,"w":[true,false]}],"":{}},"e":[]})",
        "\xEF\xBB\xBF{\"bom\":1}",
        " \t\r\n[1] \n",
        nested(512, "[", "7", "]"),
        nested(513, "[", "7", "]"),
        nested(512, R"({"a":)", "1", "}"),
        nested(513, R"({"a":)", "1", "}"),
        "", "{", "[1,]", R"({"a" 1})", "\"\xff\"", "nul", "[1]x", "1e400", "\"\\ud800\"", "\"a\x01\"",
    };
    const std::function<QString(const Trace&)> show = [](const Trace& trace) { return trace.text; };
    const auto tree = [](const std::function<JSON::Value()>& parse) {
        try {
            return QString::fromStdString(parse().dump());
        } catch (const JSON::DecodingError& error) {
            return error.description();
        }
    };
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.left(80).toStdString());
        const QString expected = fromTree<Trace>(text, show);
        EXPECT_EQ(fromText<Trace>(text, show), expected);
        // parse() builds the very tree the tree parser builds, or fails the same way.
        EXPECT_EQ(tree([&] { return JSON::parse(text); }), tree([&] { return JSON::Detail::parseTree(text); }));
    }

    // A record's errors carry the same path and text either way.
    const std::function<QString(const QMap<QString, QList<qint64>>&)> count = [](const auto& map) {
        return QString::number(map.size());
    };
    for (const QByteArray& text : {QByteArray(R"({"b": [1, 2, "x"], "a": [1.5]})"),
                                   QByteArray(R"({"a": [1], "a": [2, null]})"), QByteArray(R"([1])")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(fromText(text, count), fromTree(text, count));
    }
}

// A file's text is parsed where it lies, with room allocated after its end: what
// that room holds never becomes part of the text, whole or cut short.
TEST(Document, TextWithRoomAfterItReadsTheSameWhateverTheRoomHolds)
{
    const QByteArray texts[] = {"[1]", R"({"a":1)", R"({"a":"x)", "[1,", "\"abc", "123", "tru", " ", "{}"};
    const QByteArray after = R"(,2]}"}true,"x":[1]}])" + QByteArray(96, '}');
    const std::function<QString(const Trace&)> show = [](const Trace& trace) { return trace.text; };
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QByteArray roomy = text + after;
        roomy.truncate(text.size());
        ASSERT_GE(roomy.capacity() - roomy.size(), 64);
        EXPECT_EQ(fromText<Trace>(roomy, show), fromTree<Trace>(text, show));
    }
}

namespace {

// Room allocated before and after the text. capacity() counts both.
qsizetype roomBefore(QByteArray text)
{
    return text.data_ptr().freeSpaceAtBegin();
}
qsizetype roomAfter(QByteArray text)
{
    return text.data_ptr().freeSpaceAtEnd();
}

// The body of a response read from a socket after its header: a read out of the
// socket's buffer leaves the header's room before the body.
QByteArray bodyReadFromSocket(const QByteArray& header, const QByteArray& body)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return {};
    QTcpSocket client;
    client.connectToHost(server.serverAddress(), server.serverPort());
    if (!client.waitForConnected(10'000) || !server.waitForNewConnection(10'000))
        return {};
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    peer->write(header + body);
    // All of it waits in the kernel before the client reads, so one read takes it.
    while (peer->bytesToWrite() > 0 && peer->waitForBytesWritten(10'000)) {
    }
    if (!client.waitForReadyRead(10'000) || client.bytesAvailable() != header.size() + body.size()
        || client.read(header.size()) != header)
        return {};
    // All that is left, in one read: the rest of the buffer's one chunk.
    return client.read(client.bytesAvailable());
}

} // namespace

// The parser reads ahead of the text's end: only text with room allocated after it
// is parsed where it lies, however much room there is before it.
TEST(Document, TextWithRoomOnlyBeforeItIsCopiedFirst)
{
    // Beyond a socket's read chunk, so the chunk holds exactly what was sent.
    const QByteArray body = '[' + QByteArray(R"({"name":"kitchen","volume":0.25},)").repeated(2100) + "null]";
    const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n";
    ASSERT_GT(body.size(), 64 << 10);

    QByteArray removed = header + body;
    removed.squeeze();
    removed.remove(0, header.size());
    QByteArray removedFromRoomy = header + body + QByteArray(64, ' ');
    removedFromRoomy.chop(64);
    removedFromRoomy.remove(0, header.size());
    TestSupport::TempDir folder;
    const QString path = folder.filePath(QStringLiteral("tree.json"));
    Core::Files::writeAtomically(path, body);

    struct Case {
        const char* name;
        QByteArray text;
        bool inPlace;
    };
    const Case cases[] = {
        {"after remove(0, n)", removed, false},
        {"read out of a socket's buffer", bodyReadFromSocket(header, body), false},
        {"with room after it as well", removedFromRoomy, true},
        {"a file read", Core::Files::read(path), true},
    };
    const JSON::Value expected = JSON::Detail::parseTree(body);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.text, body);
        // By capacity() alone every text here looks as if it had room after it.
        ASSERT_GE(row.text.capacity() - row.text.size(), qsizetype(64));
        ASSERT_EQ(roomAfter(row.text) >= 64, row.inPlace) << roomBefore(row.text) << " before, "
                                                           << roomAfter(row.text) << " after";
        JSON::Document document(row.text);
        EXPECT_EQ(document.isParsedInPlace(), row.inPlace);
        EXPECT_EQ(std::move(document).toValue(), expected);
    }
}

namespace {

struct Picked {
    QString text;
    std::optional<qint64> number;

    static Picked fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        return Picked{object.required<QString>("k"), object.optional<qint64>("n")};
    }
};

} // namespace

TEST(Document, OfAKeyGivenTwiceTheLastMemberCounts)
{
    const auto picked = JSON::decode<Picked>(QByteArray(R"({"k":"first","n":1,"k":"last","n":null})"));
    EXPECT_EQ(picked.text, QStringLiteral("last"));
    EXPECT_EQ(picked.number, std::nullopt);
}

TEST(Document, LargeDocumentsReadAsTheirTrees)
{
    const QByteArray tree = TestSupport::PlaceTreeGenerator::generate();
    ASSERT_GT(tree.size(), 1 << 20);
    const auto fromTextOnce = JSON::decode<OlvaneCloud::Types::Places>(tree);
    EXPECT_EQ(fromTextOnce, JSON::decode<OlvaneCloud::Types::Places>(JSON::Detail::parseTree(tree)));
    EXPECT_EQ(JSON::parse(tree), JSON::Detail::parseTree(tree));
    // After a large document, small ones still read (and the large one again).
    EXPECT_EQ(JSON::decode<QList<qint64>>(QByteArray("[1,2]")), (QList<qint64>{1, 2}));
    EXPECT_EQ(JSON::decode<OlvaneCloud::Types::Places>(tree), fromTextOnce);
}

TEST(Document, LargeDocumentsKeepTheirOwnParserWhileAnotherReads)
{
    TestSupport::PlaceTreeOptions smallerOptions;
    smallerOptions.places = 20;
    smallerOptions.seed = 2;
    TestSupport::PlaceTreeOptions largerOptions;
    largerOptions.places = 120;
    largerOptions.seed = 3;
    const QByteArray smaller = TestSupport::PlaceTreeGenerator::generate(smallerOptions);
    const QByteArray larger = TestSupport::PlaceTreeGenerator::generate(largerOptions);
    ASSERT_GT(smaller.size(), 1 << 20);
    const JSON::Value smallerTree = JSON::Detail::parseTree(smaller);
    const JSON::Value largerTree = JSON::Detail::parseTree(larger);

    // Larger, then smaller on the parser the larger one grew, then both alive at once.
    EXPECT_EQ(JSON::parse(larger), largerTree);
    EXPECT_EQ(JSON::parse(smaller), smallerTree);
    {
        JSON::Document first(larger);
        JSON::Document second(smaller);
        EXPECT_EQ(std::move(second).toValue(), smallerTree);
        EXPECT_EQ(std::move(first).toValue(), largerTree);
    }
    // From another thread, while this one holds a document.
    JSON::Document held(smaller);
    JSON::Value fromThread;
    std::thread reader([&] { fromThread = JSON::parse(larger); });
    reader.join();
    EXPECT_EQ(fromThread, largerTree);
    EXPECT_EQ(std::move(held).toValue(), smallerTree);
}

namespace {

// Decodes a document of its own while the outer one is being read.
struct Envelope {
    QList<qint64> inner;
    QString after;

    static Envelope fromJSON(const JSON::Reader& reader)
    {
        const JSON::ObjectReader object = reader.object();
        Envelope envelope;
        envelope.inner = JSON::decode<QList<qint64>>(object.required<QString>("inner").toUtf8());
        envelope.after = object.required<QString>("after");
        return envelope;
    }
};

} // namespace

TEST(Document, DocumentsReadInsideOthersKeepTheirOwn)
{
    const auto envelope = JSON::decode<Envelope>(
        QByteArray(R"({"inner":"[1, 2, 3]","after":"the outer document, still whole"})"));
    EXPECT_EQ(envelope.inner, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(envelope.after, QStringLiteral("the outer document, still whole"));
}
