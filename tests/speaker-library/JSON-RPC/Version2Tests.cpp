/*
 * Tests the JSON-RPC 2.0 client over a fake message transport. Each call sends one request with
 * its own upper-case UUID id at once and waits for the answer with that id. A message that cannot
 * be tied to a request fails every pending call. Notifications are only logged: a method's first
 * appearance on a connection goes to error level and later ones to trace, with up to 64 methods
 * remembered and names cut to 128 characters. A replaced __cxa_throw counts exceptions, and a heap
 * probe shows that long names are not kept.
 */
#include "JSON-RPC/Error.h"
#include "JSON-RPC/Handlers/Version2.h"

#include "Core/Cancellation.h"
#include "FakeMessageHandler.h"
#include "LogCapture.h"
#include "RPCTestSupport.h"

#include "Core/DetachedTask.h"

#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <typeinfo>

#include <dlfcn.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count: its allocator takes the place of the C library's. Declared
// here, as GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {
// Per thread, so throws on other threads do not disturb a test's before-and-after comparison.
thread_local int exceptionsThrown = 0;
} // namespace

// Counts every exception thrown on this thread, then throws it as usual.
namespace __cxxabiv1 {
// Every throw expression calls this entry point. It counts the throw, then hands over to the next
// definition of the symbol found by the dynamic linker, which unwinds as usual and never returns.
extern "C" [[noreturn]] void __cxa_throw(void* thrown, std::type_info* type, void (*destroy)(void*))
{
    ++exceptionsThrown;
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    // Looked up once, on the first throw, and reused after that.
    static const auto next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    next(thrown, type, destroy);
    // Matches the [[noreturn]] promise, since control never comes back from the real throw.
    __builtin_unreachable();
}
} // namespace __cxxabiv1

using namespace Qt::StringLiterals;
using namespace TestSupport;
using JSONRPC::Handlers::Version2;
using RPCTest::failureOf;

namespace {

const bool logCaptureInstalled = LogCapture::install();
// The label the client writes its own log lines under.
const QString clientLabel = u"com.olvane.JSONRPC.ConcreteHandler"_s;

// An error whose description is the given text, used as a send or receive failure so tests can
// check that it reaches callers unchanged.
class TransportError : public Core::Error {
public:
    explicit TransportError(QString what) : m_what(std::move(what)) {}
    QString typeName() const override { return u"TransportError"_s; }
    QString description() const override { return m_what; }

private:
    QString m_what;
};

struct Fixture {
    std::shared_ptr<FakeMessageHandler> transport = std::make_shared<FakeMessageHandler>();
    // Declared after transport so that transport is built first and handed to the client.
    std::shared_ptr<Version2> client = std::make_shared<Version2>(transport);

    QCoro::Task<QString> callText(const QString& method = u"m"_s)
    {
        // Empty object params and a text result, the shape most tests need.
        return client->call(method, JSON::Value::object(), JSONRPC::resultType<QString>);
    }
};

} // namespace

TEST(Version2, SendsOneRequestPerCallAndReturnsItsResult)
{
    Fixture f;
    const JSON::Value params = { { "source_id", "a" }, { "volume", 0.5 } };
    // The request goes out when call() is made, before the task is awaited, as the ASSERT_EQ that
    // follows checks.
    auto call = f.client->call(u"source_set_volume"_s, params, JSONRPC::resultType<QString>);

    ASSERT_EQ(f.transport->sent.size(), 1);
    const JSON::Value request = f.transport->sentJSON(0);
    // Exactly four members: jsonrpc, method, params and id.
    EXPECT_EQ(request.size(), 4u);
    EXPECT_EQ(request.at("jsonrpc"), "2.0");
    EXPECT_EQ(request.at("method"), "source_set_volume");
    EXPECT_EQ(request.at("params"), params);
    const QString id = f.transport->sentId(0);
    static const QRegularExpression uuid(
        u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    EXPECT_TRUE(uuid.match(id).hasMatch()) << id.toStdString();

    f.transport->deliver(FakeMessageHandler::answer(id, "ok"));
    // The answer arrives before the task is awaited and is still handed over when it is awaited.
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
}

TEST(Version2, MethodNamesArriveAsTheyWereGiven)
{
    Fixture f;
    // Quotes, backslashes, control characters, characters outside the Basic Multilingual Plane and
    // an empty string must all come back equal.
    const QString methods[] = { u"plain"_s, u"quote\" and \\ backslash"_s, u"controls \n\t\b\f\r \x01\x1f \x7f"_s,
                                u"non-ASCII \u00e9 \u20ac \U0001F50A"_s, QString() };
    for (const QString& method : methods) {
        auto call = f.client->call(method, JSON::Value::object(), JSONRPC::resultType<QString>);
        const JSON::Value request = f.transport->sentJSON(f.transport->sent.size() - 1);
        EXPECT_EQ(QString::fromStdString(request.at("method").get<std::string>()), method);
        // The writer's own spelling, so a peer sees the bytes it always saw.
        EXPECT_TRUE(f.transport->sent.last().contains("\"method\":" + JSON::write(JSON::Value(method.toStdString()))));
        f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(f.transport->sent.size() - 1), "ok"));
        EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
    }
}

TEST(Version2, MatchesAnswersByIdInAnyOrder)
{
    Fixture f;
    // Two pending calls at once; their ids must differ.
    auto first = f.client->call(u"a"_s, JSON::Value::array(), JSONRPC::resultType<qint64>);
    auto second = f.client->call(u"b"_s, JSON::Value::array(), JSONRPC::resultType<qint64>);
    ASSERT_EQ(f.transport->sent.size(), 2);
    EXPECT_NE(f.transport->sentId(0), f.transport->sentId(1));

    LogCapture log(clientLabel);
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(1), 2));
    // The answers come in the reverse order of the requests.
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), 1));
    // A second answer to an id already answered, and one to an id never sent.
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), 3));
    f.transport->deliver(FakeMessageHandler::answer(u"7E57"_s, 4));
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_EQ(runTask(std::move(second)), 2);

    processEvents();
    // The duplicate answer and the answer to an unknown id are written at trace level only, never
    // higher.
    for (const LogEntry& entry : log.entries())
        EXPECT_EQ(entry.level, Logging::Level::trace) << entry.message.toStdString();
}

TEST(Version2, ReadsEachAnswerForItsOwnCallOnly)
{
    struct Case {
        const char* name;
        JSON::Value answerMembers; // added to {"jsonrpc": "2.0", "id": ...}
        std::function<void(QCoro::Task<QString>)> check;
    };
    const auto expectText = [](QString expected) {
        return [expected](QCoro::Task<QString> task) { EXPECT_EQ(runTask(std::move(task)), expected); };
    };
    const auto expectRPCError = [](qint64 code, QString message) {
        return [=](QCoro::Task<QString> task) {
            const auto error = failureOf<JSONRPC::Error>(std::move(task));
            EXPECT_EQ(error.code(), JSONRPC::Error::Code { code });
            EXPECT_EQ(error.message(), message);
        };
    };
    const auto expectDecoding = [](JSON::DecodingError::Kind kind) {
        return [=](QCoro::Task<QString> task) {
            EXPECT_EQ(failureOf<JSON::DecodingError>(std::move(task)).kind(), kind);
        };
    };
    // The error member wins over result, and its data is ignored. An error that cannot be read
    // falls back to result; with no result, decoding ends in keyNotFound. Integer and null results
    // end in typeMismatch and valueNotFound.
    const Case cases[] = {
        { "text result", { { "result", "ok" } }, expectText(u"ok"_s) },
        { "error wins over result",
          { { "result", "ok" }, { "error", { { "code", -32601 }, { "message", "Method not found" } } } },
          expectRPCError(-32601, u"Method not found"_s) },
        { "error with data", { { "error", { { "code", 7 }, { "message", "m" }, { "data", { 1, 2 } } } } },
          expectRPCError(7, u"m"_s) },
        { "unreadable error falls back to the result",
          { { "result", "ok" }, { "error", { { "code", -32601 } } } }, expectText(u"ok"_s) },
        { "unreadable error and no result", { { "error", { { "code", "x" }, { "message", "m" } } } },
          expectDecoding(JSON::DecodingError::Kind::keyNotFound) },
        { "integer where text is expected", { { "result", 1 } },
          expectDecoding(JSON::DecodingError::Kind::typeMismatch) },
        { "null result", { { "result", nullptr } },
          expectDecoding(JSON::DecodingError::Kind::valueNotFound) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The bystander is sent first, so it holds id 0 and the checked call holds id 1.
        auto bystander = f.callText(u"other"_s);
        auto call = f.callText();
        JSON::Value answer = { { "jsonrpc", "2.0" }, { "id", f.transport->sentId(1).toStdString() } };
        // Merges the case's members into the base object that carries jsonrpc and id.
        answer.update(c.answerMembers);
        f.transport->deliver(answer);
        c.check(std::move(call));
        // The other pending call is not affected.
        f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "fine"));
        EXPECT_EQ(runTask(std::move(bystander)), u"fine"_s);
    }
}

TEST(Version2, ASuccessfulAnswerThrowsNothing)
{
    Fixture f;
    auto call = f.callText();
    // A snapshot of this thread's count before the answer arrives.
    const int before = exceptionsThrown;
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
    EXPECT_EQ(exceptionsThrown, before);

    // The count sees what the failure path throws.
    auto failing = f.callText();
    f.transport->deliver(JSON::Value { { "jsonrpc", "2.0" }, { "id", f.transport->sentId(1).toStdString() },
                                       { "error", { { "code", "x" } } } });
    EXPECT_THROW(runTask(std::move(failing)), JSON::DecodingError);
    // Shows the hook sees throws on this path, so the equality above is not met merely because
    // nothing was counted.
    EXPECT_GT(exceptionsThrown, before);
}

TEST(Version2, UnreadableMessagesAndReceiveFailuresFailEveryPendingCall)
{
    // The two predicates classify the caught error by its dynamic type.
    const auto decoding = [](const std::exception& e) { return dynamic_cast<const JSON::DecodingError*>(&e) != nullptr; };
    const auto inconsistency = [](const std::exception& e) { return dynamic_cast<const Version2::Error*>(&e) != nullptr; };
    struct Case {
        const char* name;
        std::function<void(FakeMessageHandler&)> event;
        std::function<bool(const std::exception&)> isExpected;
    };
    const auto deliverText = [](QByteArray text) {
        return [text](FakeMessageHandler& transport) { transport.deliver(text); };
    };
    // Each of these cannot be tied to a request. Missing, numeric or null ids, text that is not
    // JSON, and a batch array end in decoding errors; another version ends in the client's own
    // Error; a receive failure arrives as the transport's error itself.
    const Case cases[] = {
        { "answer without id", deliverText(R"({"jsonrpc": "2.0", "result": "ok"})"), decoding },
        { "numeric id", deliverText(R"({"jsonrpc": "2.0", "id": 1, "result": "ok"})"), decoding },
        { "null id (answer to an unreadable request)",
          deliverText(R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})"),
          decoding },
        { "not JSON", deliverText("garbage"), decoding },
        { "batch", deliverText(R"([{"jsonrpc": "2.0", "id": "A", "result": "ok"}])"), decoding },
        { "other version", deliverText(R"({"jsonrpc": "1.0", "id": "A", "result": "ok"})"), inconsistency },
        { "receive failure",
          [](FakeMessageHandler& transport) {
              transport.failReceive(std::make_exception_ptr(TransportError(u"connection lost"_s)));
          },
          [](const std::exception& e) { return Core::describe(e) == u"connection lost"_s; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        LogCapture log(clientLabel);
        auto first = f.callText();
        auto second = f.callText();
        c.event(*f.transport);
        // Both pending calls must fail, each with the expected kind of error.
        for (auto* task : { &first, &second }) {
            try {
                runTask(std::move(*task));
                ADD_FAILURE() << "succeeded";
            } catch (const std::exception& error) {
                EXPECT_TRUE(c.isExpected(error)) << error.what();
            }
        }
        const auto errors = log.entries();
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_EQ(errors.last().level, Logging::Level::error);
        EXPECT_TRUE(errors.last().message.startsWith(
            u"Got an error but can't associate it with a request; removing all callbacks: "_s));
        EXPECT_EQ(errors.last().function, u"receiveResponse(_:)"_s);

        // The client goes on working over the same transport.
        auto next = f.callText();
        // This fixture has already sent two requests, so the new one is at index 2.
        f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(2), "again"));
        EXPECT_EQ(runTask(std::move(next)), u"again"_s);
    }
}

TEST(Version2, NotificationsLeavePendingCallsAlone)
{
    const QString failAllLine = u"Got an error but can't associate it with a request; removing all callbacks: "_s;
    struct Case {
        const char* name;
        QByteArray message;
        bool failsTheCall;
        QString errorLine; // the start of the one line logged at error level
    };
    // Well-formed notifications are only logged. An id that is null or not text, another version,
    // a method that is not text, or text that is not JSON takes the path that fails everything
    // pending.
    const Case cases[] = {
        { "notification", R"({"jsonrpc": "2.0", "method": "volume_changed"})", false,
          uR"(Ignoring notification "volume_changed")"_s },
        { "notification with params",
          R"({"jsonrpc": "2.0", "method": "source_changed", "params": {"source_id": "a", "volume": 0.5}})", false,
          uR"(Ignoring notification "source_changed")"_s },
        { "null id", R"({"jsonrpc": "2.0", "method": "volume_changed", "id": null})", true, failAllLine },
        { "numeric id", R"({"jsonrpc": "2.0", "method": "volume_changed", "id": 5})", true, failAllLine },
        { "other version", R"({"jsonrpc": "1.0", "method": "volume_changed"})", true, failAllLine },
        { "method that is not text", R"({"jsonrpc": "2.0", "method": 7})", true, failAllLine },
        { "not JSON", R"({"jsonrpc": "2.0", "method": "volume_changed")", true, failAllLine },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        LogCapture log(clientLabel);
        auto call = f.callText();
        f.transport->deliver(c.message);
        // The answer is delivered only when the call should have survived; otherwise the call must
        // already have failed.
        if (!c.failsTheCall)
            f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
        try {
            const QString result = runTask(std::move(call));
            EXPECT_FALSE(c.failsTheCall) << "succeeded";
            EXPECT_EQ(result, u"ok"_s);
        } catch (const std::exception& error) {
            EXPECT_TRUE(c.failsTheCall) << error.what();
        }
        QList<LogEntry> errors;
        for (const LogEntry& entry : log.entries()) {
            // Keeps info and above, which leaves out the trace line holding the received bytes.
            if (entry.level >= Logging::Level::info)
                errors.append(entry);
        }
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.first().level, Logging::Level::error);
        EXPECT_TRUE(errors.first().message.startsWith(c.errorLine)) << errors.first().message.toStdString();
        EXPECT_EQ(errors.first().function, u"receiveResponse(_:)"_s);
    }
}

TEST(Version2, EachNotificationMethodIsReportedOncePerConnection)
{
    Fixture f;
    // A second client with its own transport, so it keeps its own record of the methods it has
    // reported.
    Fixture other;
    LogCapture log(clientLabel);
    auto call = f.callText();
    auto otherCall = other.callText();
    for (int round = 0; round < 50; ++round) {
        f.transport->deliver(QByteArray(R"({"jsonrpc": "2.0", "method": "volume_changed"})"));
        f.transport->deliver(QByteArray(R"({"jsonrpc": "2.0", "method": "mute_changed", "params": [true]})"));
    }
    other.transport->deliver(QByteArray(R"({"jsonrpc": "2.0", "method": "volume_changed"})"));

    QStringList reported;
    int traceLines = 0;
    for (const LogEntry& entry : log.entries()) {
        if (entry.level == Logging::Level::error)
            reported.append(entry.message.section(u'"', 1, 1));
        else if (entry.level == Logging::Level::trace && entry.message.startsWith(u"Ignoring notification"_s))
            ++traceLines;
    }
    // Once per method on the first connection, once more on the second.
    EXPECT_EQ(reported, (QStringList { u"volume_changed"_s, u"mute_changed"_s, u"volume_changed"_s }));
    // 100 notifications on the first connection with two of them at error gives 98 at trace; the
    // second connection's one notification went to error.
    EXPECT_EQ(traceLines, 98);

    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    other.transport->deliver(FakeMessageHandler::answer(other.transport->sentId(0), "fine"));
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
    EXPECT_EQ(runTask(std::move(otherCall)), u"fine"_s);
}

TEST(Version2, NotificationMethodsReportedAtErrorLevelAreBounded)
{
    Fixture f;
    LogCapture log(clientLabel);
    auto call = f.callText();
    // 1000 distinct methods. At least one error line but fewer than 1000 shows that the methods
    // reported at error level are limited.
    for (int method = 0; method < 1000; ++method)
        f.transport->deliver(JSON::Value { { "jsonrpc", "2.0" }, { "method", "m" + std::to_string(method) } });
    qsizetype errorLines = 0;
    for (const LogEntry& entry : log.entries())
        errorLines += entry.level == Logging::Level::error;
    EXPECT_GT(errorLines, 0);
    EXPECT_LT(errorLines, 1000);
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
}

namespace {

QByteArray notification(const QString& method)
{
    // The method's UTF-8 bytes go between the quotes exactly as given.
    return R"({"jsonrpc": "2.0", "method": ")" + method.toUtf8() + R"("})";
}

// The bytes the heap holds in use; freed blocks that the allocator keeps do not count.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer, its allocator replaces the C library's, so mallinfo2 would not
    // see these blocks.
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts bytes in use in the arena and hblkhd bytes in mmapped blocks; free blocks
    // the allocator holds count in neither.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace

// The application's default level is debug: only a method's first notification may show.
TEST(Version2, NotificationLevelsAndNames)
{
    // The start of a cut name: 128 characters, an ellipsis, the closing quote and "(cut from ",
    // followed by the full length in each step.
    const QString cutTo128 = QString(128, u'x') + u"\u2026\" (cut from "_s;
    const QString pair = u"\U0001F600"_s;
    struct Step {
        const char* name;
        QString method;
        Logging::Level level;
        QString shown; // what follows "Ignoring notification "
    };
    // All steps share one connection, so each step sees what earlier steps reported. A name that
    // shares its first 128 characters with an earlier one is still a new method, while the same
    // 129-character name again goes to trace.
    const Step steps[] = {
        { "first of a method", u"volume_changed"_s, Logging::Level::error, uR"("volume_changed")"_s },
        { "same method again", u"volume_changed"_s, Logging::Level::trace, uR"("volume_changed")"_s },
        { "128 characters, whole", QString(128, u'w'), Logging::Level::error, u'"' + QString(128, u'w') + u'"' },
        { "129 characters, cut", QString(129, u'x'), Logging::Level::error, u'"' + cutTo128 + u"129 characters)"_s },
        { "long name sharing that start", QString(128, u'x') + u'y', Logging::Level::error,
          u'"' + cutTo128 + u"129 characters)"_s },
        { "long name again", QString(129, u'x'), Logging::Level::trace, u'"' + cutTo128 + u"129 characters)"_s },
        { "cut before a surrogate pair", QString(127, u'z') + pair + u'z', Logging::Level::error,
          u'"' + QString(127, u'z') + u"\u2026\" (cut from 130 characters)"_s },
    };
    Fixture f;
    LogCapture log(clientLabel);
    auto call = f.callText();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        f.transport->deliver(notification(step.method));
        const QList<LogEntry> entries = log.entries();
        ASSERT_EQ(entries.size(), 2); // the trace of the bytes, then the notification
        EXPECT_EQ(entries[1].level, step.level);
        const QByteArray expected = (u"Ignoring notification "_s + step.shown).toUtf8()
            + (step.level == Logging::Level::error ? "; further ones are logged at trace level" : "");
        EXPECT_EQ(entries[1].message.toUtf8(), expected);
    }

    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
}

// A connection remembers 64 methods, short and long alike; from the 65th on, new ones
// go to trace too.
TEST(Version2, TheSixtyFifthNotificationMethodGoesToTrace)
{
    Fixture f;
    LogCapture log(clientLabel);
    auto call = f.callText();
    const auto levelOf = [&](const QString& method) {
        log.clear();
        f.transport->deliver(notification(method));
        // Reports critical, a level no step expects, when the notification did not give exactly
        // two entries.
        return log.entries().size() == 2 ? log.entries()[1].level : Logging::Level::critical;
    };
    for (int method = 1; method <= 64; ++method) {
        // Odd numbers give short names and even numbers give names over 200 characters, so the
        // limit counts both kinds alike.
        const QString name = method % 2 ? u"m"_s + QString::number(method) : QString(200, u'n') + QString::number(method);
        EXPECT_EQ(levelOf(name), Logging::Level::error) << "method " << method;
    }
    EXPECT_EQ(levelOf(u"m65"_s), Logging::Level::trace);
    EXPECT_EQ(levelOf(QString(200, u'n') + u"66"_s), Logging::Level::trace);
    // m1 was already reported, so it goes to trace whether or not the limit was reached.
    EXPECT_EQ(levelOf(u"m1"_s), Logging::Level::trace);

    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
}

// A speaker chooses its method names, which may be as long as a message.
TEST(Version2, LongNotificationNamesAreNeitherKeptNorWrittenWhole)
{
    // 1 MiB of characters, 2 MiB as UTF-16.
    constexpr qsizetype nameSize = 1 << 20;
    Fixture f;
    auto call = f.callText();
    // A late answer of the same size as the notifications: the JSON reader keeps its
    // buffers for the next large message, and the client's logger is made, so that its
    // level can be set (the bytes of each message are written at trace level).
    f.transport->deliver(notification(QString(nameSize, u'n')).replace("method", "id"));
    // Measured after the warm-up message, so the reader's kept buffers fall outside the
    // difference.
    const qint64 before = heapInUse();
    {
        LogCapture log(clientLabel);
        LogCapture::setLevel(clientLabel, Logging::Level::debug);
        // Distinct names that share all but their end: each is a method of its own.
        for (int method = 0; method < 64; ++method)
            f.transport->deliver(notification(QString(nameSize - 3, u'n') + QString::number(100 + method)));
        const QList<LogEntry> entries = log.entries();
        LogCapture::setLevel(clientLabel, Logging::Level::trace);
        // One line per method, all at error level, because the trace lines of the bytes are
        // filtered out at debug.
        EXPECT_EQ(entries.size(), 64);
        for (const LogEntry& entry : entries) {
            EXPECT_EQ(entry.level, Logging::Level::error);
            EXPECT_LT(entry.message.size(), 256);
        }
    }
    const qint64 kept = heapInUse() - before;
    // Keeping all 64 names whole would take at least 128 MiB (64 × 2 MiB), far above the 4 MiB
    // allowed.
    EXPECT_LT(kept, 4 << 20) << kept << " bytes kept";

    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
}

TEST(Version2, FailureWithNothingPendingIsOnlyLogged)
{
    Fixture f;
    // The warm-up makes the client listen on the transport and leaves no call pending.
    auto warmUp = f.callText();
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    runTask(std::move(warmUp));

    LogCapture log(clientLabel);
    f.transport->failReceive(std::make_exception_ptr(TransportError(u"lost"_s)));
    // The failure is logged asynchronously, so the test waits for the entry.
    ASSERT_TRUE(waitUntil([&] { return !log.entries().isEmpty(); }));
    EXPECT_EQ(log.entries().last().level, Logging::Level::error);

    auto next = f.callText();
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(1), "ok"));
    EXPECT_EQ(runTask(std::move(next)), u"ok"_s);
}

TEST(Version2, SeesNothingBeforeItsFirstRequest)
{
    Fixture f;
    // No receive callback is set until the first request, so the delivered text reaches nothing.
    EXPECT_FALSE(f.transport->receiveCallback());
    f.transport->deliver(QByteArray("not even JSON"));
    auto call = f.callText();
    EXPECT_TRUE(f.transport->receiveCallback());
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);
}

TEST(Version2, FailedSendFailsOnlyItsOwnCall)
{
    Fixture f;
    LogCapture log(clientLabel);
    auto pending = f.callText();
    // The failure applies only while it is set, so only the second call's send fails.
    f.transport->sendFailure = std::make_exception_ptr(TransportError(u"not connected"_s));
    auto failing = f.callText();
    f.transport->sendFailure = nullptr;

    // The caller receives the transport's own error type and text.
    EXPECT_EQ(failureOf<TransportError>(std::move(failing)).description(), u"not connected"_s);
    EXPECT_TRUE(log.messages().contains(u"Error sending request: not connected"_s));
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "ok"));
    EXPECT_EQ(runTask(std::move(pending)), u"ok"_s);
}

TEST(Version2, ParamsThatJSONCannotCarryAreNeverSent)
{
    Fixture f;
    LogCapture log(clientLabel);
    // Raw params reach the client, which refuses them.
    auto raw = f.client->call(u"m"_s, JSON::Value { { "volume", std::nan("") } },
                              JSONRPC::resultType<QString>);
    EXPECT_EQ(failureOf<JSON::EncodingError>(std::move(raw)).kind(),
              JSON::EncodingError::Kind::invalidValue);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries().first().message.startsWith(u"error = "_s));
    EXPECT_EQ(log.entries().first().function,
              u"sendRequest(method:params:expectedResultType:callback:)"_s);

    // Typed params fail while being encoded, before any handler sees them.
    auto typed = f.client->call(u"m"_s, QList<double> { INFINITY }, JSONRPC::resultType<QString>);
    // The typed params fail while being encoded, and the check that nothing was sent covers both
    // calls.
    EXPECT_THROW(runTask(std::move(typed)), JSON::EncodingError);
    EXPECT_TRUE(f.transport->sent.isEmpty());
}

TEST(Version2, TracesEachReceivedByteWithoutLeadingZeros)
{
    Fixture f;
    auto call = f.callText();
    LogCapture log(clientLabel);
    // Tab and newline are JSON whitespace: bytes below 16 inside a valid answer.
    const QByteArray bytes = "{\"jsonrpc\":\"2.0\",\t\"id\":\"" + f.transport->sentId(0).toLatin1()
        + "\",\n\"result\":\"ok\"}";
    f.transport->deliver(bytes);
    EXPECT_EQ(runTask(std::move(call)), u"ok"_s);

    // Exactly one line, the trace of the received bytes.
    ASSERT_EQ(log.entries().size(), 1);
    const LogEntry line = log.entries().first();
    EXPECT_EQ(line.level, Logging::Level::trace);
    // The bytes are written as lowercase hex with no padding, so the tab and newline bytes each
    // appear as a single digit.
    EXPECT_TRUE(line.message.startsWith(u"data: 7b226a736f6e727063223a22322e30222c9226964223a22"_s))
        << line.message.toStdString();
    EXPECT_TRUE(line.message.endsWith(u"222ca22726573756c74223a226f6b227d"_s))
        << line.message.toStdString();
}

TEST(Version2, DiscardedClientCancelsWhatIsPending)
{
    Fixture f;
    auto call = f.callText();
    // Dropping the only owner destroys the client, which cancels its pending call.
    f.client.reset();
    EXPECT_THROW(runTask(std::move(call)), Core::CancelledError);
    // The transport's callback no longer reaches anything.
    f.transport->deliver(QByteArray("{}"));
    // Processing events after the delivery shows it reaches nothing that is gone.
    processEvents();
}

TEST(Version2, CallsFromAnotherThreadHopToTheMainThread)
{
    Fixture f;
    QThread worker;
    worker.start();
    QObject context;
    // The context lives on the worker thread, so the lambda passed to invokeMethod starts the
    // coroutine there.
    context.moveToThread(&worker);

    std::atomic<bool> done { false };
    QString result;
    Qt::HANDLE sentOn = nullptr;
    // Records which thread the send runs on.
    f.transport->onSend = [&](const QByteArray&) { sentOn = QThread::currentThreadId(); };
    QMetaObject::invokeMethod(&context, [&] {
        Core::runDetached(
            [](Fixture& f, QString& result, std::atomic<bool>& done) -> QCoro::Task<void> {
                result = co_await f.callText();
                done = true;
            }(f, result, done),
            {});
    });
    ASSERT_TRUE(waitUntil([&] { return f.transport->sent.size() == 1; }));
    // The send ran on the main thread, even though the call was made from the worker.
    EXPECT_EQ(sentOn, QThread::currentThreadId());
    f.transport->deliver(FakeMessageHandler::answer(f.transport->sentId(0), "from main"));
    // The flag is atomic because the coroutine sets it while this thread polls it.
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(result, u"from main"_s);
    worker.quit();
    worker.wait();
}
