/*
 * Tests the publisher operators of Core's streams. A PassthroughSubject or CurrentValueSubject
 * feeds a chain of operators, record sinks the chain and writes each value and the way the stream
 * ended into a string log, and each test compares that log, at times together with elapsed time or
 * the thread the values arrived on. Operators such as map, filter, first, flatMap, merge and
 * switchToLatest deliver inside send; receiveOnMain, receiveLatestOnMain, timeout and
 * throttleLatest work through the main thread's event loop, so their tests run the loop with
 * processEvents or waitUntil. subscriberCount shows whether an ended or cancelled chain has let go
 * of its subjects.
 */
#include "Core/CurrentValueSubject.h"
#include "Core/Error.h"
#include "Core/PassthroughSubject.h"

#include "TestSupport.h"

#include <QThread>
#include <QTimer>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Log = std::vector<std::string>;

// The failure used to end streams; its typeName makes describeEnd log "failed Expired".
class Expired : public Core::Error {
public:
    QString typeName() const override { return QStringLiteral("Expired"); }
};

// A null exception_ptr is how a normal finish arrives; any other is rethrown so its type can be
// named, which turns an Expired failure into "failed Expired".
std::string describeEnd(std::exception_ptr failure)
{
    if (!failure)
        return "finished";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return "failed " + Core::typeNameOf(error).toStdString();
    }
}

// Follows a publisher and writes each value and the end into a log.
template <typename T>
Core::Subscription record(const Core::Publisher<T>& publisher, Log& log)
{
    return publisher.sink(
        [&log](const T& value) {
            if constexpr (std::is_same_v<T, std::string>)
                log.push_back(value);
            else
                log.push_back(std::to_string(value));
        },
        [&log](std::exception_ptr failure) { log.push_back(describeEnd(failure)); });
}

} // namespace

TEST(Operators, TransformTheStreamAsExpected)
{
    struct Row {
        const char* name;
        std::function<Core::Publisher<std::string>(Core::Publisher<int>)> chain;
        std::vector<int> sent;
        bool finish;
        Log expected;
    };
    auto text = [](const int& value) { return std::to_string(value); };
    // Each chain is written as a generic lambda and stored as a std::function from an int
    // publisher to a string publisher, so every row ends in a map to text.
    const Row rows[] = {
        { "map", [&](auto p) { return p.map(text); }, { 1, 2 }, true, { "1", "2", "finished" } },
        { "compactMap",
          [&](auto p) {
              // Odd values map to an empty optional and are dropped; even values pass as text, so
              // 1 2 3 4 gives "2" and "4".
              return p.compactMap([](const int& v) { return v % 2 ? std::optional<std::string>() : std::to_string(v); });
          },
          { 1, 2, 3, 4 }, false, { "2", "4" } },
        { "filter", [&](auto p) { return p.filter([](const int& v) { return v > 1; }).map(text); }, { 1, 2, 0, 3 }, false,
          { "2", "3" } },
        { "dropFirst", [&](auto p) { return p.dropFirst().map(text); }, { 1, 2, 3 }, true, { "2", "3", "finished" } },
        { "dropFirst 2", [&](auto p) { return p.dropFirst(2).map(text); }, { 1, 2, 3 }, false, { "3" } },
        { "removeDuplicates", [&](auto p) { return p.removeDuplicates().map(text); }, { 1, 1, 2, 2, 1, 1 }, false,
          { "1", "2", "1" } },
        { "removeDuplicates by rule",
          [&](auto p) {
              // 12 has the same tens as 11 and is dropped; 21 and then 19 each differ in tens from
              // the value before them, so both pass.
              return p.removeDuplicates([](const int& a, const int& b) { return a / 10 == b / 10; }).map(text);
          },
          { 11, 12, 21, 19 }, false, { "11", "21", "19" } },
        { "first", [&](auto p) { return p.first().map(text); }, { 5, 6, 7 }, true, { "5", "finished" } },
        { "first of nothing", [&](auto p) { return p.first().map(text); }, {}, true, { "finished" } },
        { "chained", [&](auto p) { return p.dropFirst().removeDuplicates().first().map(text); }, { 1, 1, 1, 2 }, false,
          { "1", "finished" } },
    };
    // In "chained", dropFirst removes the first 1, removeDuplicates lets the second 1 through and
    // drops the third, and first takes that 1 and finishes, so 2 never arrives and "finished"
    // shows up although the row does not complete the subject.
    for (const Row& row : rows) {
        // Each row gets its own subject and log, so no row sees another's values.
        Core::PassthroughSubject<int> subject;
        Log log;
        auto subscription = record(row.chain(subject.publisher()), log);
        for (int value : row.sent)
            subject.send(value);
        if (row.finish)
            subject.complete();
        EXPECT_EQ(log, row.expected) << row.name;
    }
}

TEST(Operators, FirstTakesACurrentValueAtOnceAndLetsGoOfTheSubject)
{
    // A CurrentValueSubject gives its value to each new subscriber, so first receives 4 and
    // finishes inside record, and a count of 0 shows that it let go of the subject at once.
    Core::CurrentValueSubject<int> subject(4);
    Log log;
    auto subscription = record(subject.publisher().first(), log);
    EXPECT_EQ(log, (Log { "4", "finished" }));
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Operators, FailuresPassThroughAndEndTheStream)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    auto subscription = record(subject.publisher().map([](const int& v) { return v * 2; }), log);
    subject.send(1);
    // The failure passes through map and ends the stream; the 2 sent after it is not delivered.
    subject.complete(std::make_exception_ptr(Expired()));
    subject.send(2);
    EXPECT_EQ(log, (Log { "2", "failed Expired" }));
}

TEST(Operators, FlatMapFollowsEveryInnerStream)
{
    // A room's sessions, each with a published handler: a waiting call takes a handler
    // from any session seen since it began.
    Core::PassthroughSubject<int> sessions;
    Core::PassthroughSubject<std::string> first;
    Core::CurrentValueSubject<std::string> second("second ready");
    Log log;
    // Unlike switchToLatest, flatMap keeps following the first inner stream after the second
    // arrives, so "first b" is still logged, and subscribing to the CurrentValueSubject yields
    // "second ready" at once.
    auto subscription = record(sessions.publisher().flatMap([&](const int& which) {
        return which == 1 ? first.publisher() : second.publisher();
    }),
                               log);
    sessions.send(1);
    first.send("first a");
    sessions.send(2);
    first.send("first b");
    second.send("second a");
    // The outer stream and the first inner stream have ended but the second is still open, so no
    // "finished" is logged.
    sessions.complete();
    first.complete();
    EXPECT_EQ(log, (Log { "first a", "second ready", "first b", "second a" }));
    second.publisher(); // still open: no finish yet
    // Cancelling the one subscription lets go of both inner subjects.
    subscription.cancel();
    EXPECT_EQ(first.subscriberCount() + second.subscriberCount(), 0u);
}

TEST(Operators, FlatMapFinishesWhenAllDidAndFailsWithTheFirstFailure)
{
    Core::PassthroughSubject<int> outer;
    Core::PassthroughSubject<std::string> inner;
    Log log;
    // The outer stream completes before the inner one has sent anything; "finished" comes only
    // after the inner stream completes too.
    auto subscription = record(outer.publisher().flatMap([&](const int&) { return inner.publisher(); }), log);
    outer.send(1);
    outer.complete();
    inner.send("x");
    inner.complete();
    EXPECT_EQ(log, (Log { "x", "finished" }));

    Core::PassthroughSubject<int> outer2;
    Core::PassthroughSubject<std::string> inner2;
    Log failed;
    auto subscription2 = record(outer2.publisher().flatMap([&](const int&) { return inner2.publisher(); }), failed);
    outer2.send(1);
    // A failing inner stream fails the whole chain at once: the later outer value and inner value
    // are ignored, and the outer subject is released.
    inner2.complete(std::make_exception_ptr(Expired()));
    outer2.send(2);
    inner2.send("after");
    EXPECT_EQ(failed, (Log { "failed Expired" }));
    EXPECT_EQ(outer2.subscriberCount(), 0u);
}

TEST(Operators, MergeInterleavesTwoStreams)
{
    Core::PassthroughSubject<std::string> a;
    Core::PassthroughSubject<std::string> b;
    Log log;
    // a completing alone does not finish the merged stream, and a2, sent after a's end, is
    // dropped; "finished" comes when b completes as well.
    auto subscription = record(a.publisher().merge(b.publisher()), log);
    a.send("a1");
    b.send("b1");
    a.complete();
    a.send("a2");
    b.send("b2");
    b.complete();
    EXPECT_EQ(log, (Log { "a1", "b1", "b2", "finished" }));
}

TEST(Operators, SwitchToLatestFollowsOnlyTheNewestInnerStream)
{
    Core::PassthroughSubject<Core::Publisher<std::string>> outer;
    Core::PassthroughSubject<std::string> first;
    Core::CurrentValueSubject<std::string> second("second current");
    Log log;
    auto subscription = record(outer.publisher().switchToLatest(), log);
    // When second arrives, first is dropped, so "first b" is lost and first's subscriber count
    // falls to 0; the outer stream completing does not end the inner one still followed, so
    // "second b" is still delivered.
    outer.send(first.publisher());
    first.send("first a");
    outer.send(second.publisher());
    first.send("first b");
    second.send("second a");
    EXPECT_EQ(first.subscriberCount(), 0u);
    outer.complete();
    second.send("second b");
    EXPECT_EQ(log, (Log { "first a", "second current", "second a", "second b" }));
}

TEST(Operators, SwitchToLatestFinishesWithTheOuterAndLastInner)
{
    Core::PassthroughSubject<Core::Publisher<std::string>> outer;
    Core::PassthroughSubject<std::string> inner;
    Log log;
    auto subscription = record(outer.publisher().switchToLatest(), log);
    // The outer stream completes with its last inner stream still open; "finished" waits for that
    // inner stream to complete.
    outer.send(inner.publisher());
    outer.complete();
    inner.send("x");
    inner.complete();
    EXPECT_EQ(log, (Log { "x", "finished" }));
}

TEST(Operators, ReceiveOnMainDeliversLaterOnTheMainThreadInOrder)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    std::vector<bool> onMain;
    auto subscription = subject.publisher().receiveOnMain().sink(
        [&](const int& value) {
            log.push_back(std::to_string(value));
            onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        },
        [&](std::exception_ptr failure) { log.push_back(describeEnd(failure)); });
    // Sent from the main thread, yet not delivered inside send; it waits for a later turn of the
    // loop.
    subject.send(1);
    EXPECT_TRUE(log.empty()); // never synchronously, also from the main thread
    // Four values and the end are sent from a worker thread; all arrive in order on the main
    // thread, the end last, so onMain holds five trues for the five values.
    std::thread worker([&] {
        for (int i = 2; i <= 5; ++i)
            subject.send(i);
        subject.complete();
    });
    worker.join();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 6; }));
    EXPECT_EQ(log, (Log { "1", "2", "3", "4", "5", "finished" }));
    EXPECT_EQ(onMain, std::vector<bool>(5, true));
}

// A follower of state hears the newest value of each turn once; the end still
// comes after the value that waited for it, also when sent from another thread.
TEST(Operators, ReceiveLatestOnMainDeliversTheNewestValueOfEachTurn)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    std::vector<bool> onMain;
    auto subscription = subject.publisher().receiveLatestOnMain().sink(
        [&](const int& value) {
            log.push_back(std::to_string(value));
            onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        },
        [&](std::exception_ptr failure) { log.push_back(describeEnd(failure)); });
    // All three arrive in one turn, so only the newest, 3, is delivered when the loop runs.
    subject.send(1);
    subject.send(2);
    subject.send(3);
    EXPECT_TRUE(log.empty());
    TestSupport::processEvents();
    EXPECT_EQ(log, (Log { "3" }));
    subject.send(4);
    TestSupport::processEvents();
    EXPECT_EQ(log, (Log { "3", "4" }));
    // 5 and 6 are sent from the worker before the main thread's next turn, so only 6 is delivered,
    // followed by the end.
    std::thread worker([&] {
        subject.send(5);
        subject.send(6);
        subject.complete();
    });
    worker.join();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 4; }));
    EXPECT_EQ(log, (Log { "3", "4", "6", "finished" }));
    EXPECT_EQ(onMain, std::vector<bool>(3, true));
}

TEST(Operators, CancellingStopsDeliveriesAlreadyOnTheirWayToTheMainThread)
{
    for (const bool latest : {false, true}) {
        SCOPED_TRACE(latest ? "newest only" : "every value");
        Core::PassthroughSubject<int> subject;
        Log log;
        auto subscription =
            record(latest ? subject.publisher().receiveLatestOnMain() : subject.publisher().receiveOnMain(), log);
        // The value is on its way to the main thread when the subscription is cancelled; for both
        // operators, the loop turn that follows must deliver nothing.
        subject.send(1);
        subscription.cancel();
        TestSupport::processEvents();
        EXPECT_TRUE(log.empty());
    }
}

// A handler that ends its own subscription and then runs the event loop (a modal
// dialog does) hears nothing more: neither values already on their way to the main
// thread nor values sent while its loop runs.
TEST(Operators, ASinkThatCancelsItselfAndRunsTheEventLoopReceivesNothingMore)
{
    // Directly, send(1) runs the sink, whose modal loop sends 3; through receiveOnMain, 1 is
    // delivered by a later loop turn while 2 is already queued. In both cases 2, 3 and the later 4
    // must not arrive.
    for (const bool onMain : {false, true}) {
        SCOPED_TRACE(onMain ? "received on main" : "received directly");
        Core::PassthroughSubject<int> subject;
        const auto publisher = onMain ? subject.publisher().receiveOnMain() : subject.publisher();
        std::vector<int> received;
        Core::Subscription subscription;
        subscription = publisher.sink([&](const int& value) {
            received.push_back(value);
            if (value != 1)
                return;
            subscription.cancel();
            // Fires inside the modal loop, so 3 is sent after the cancel but before the sink
            // returns.
            QTimer::singleShot(0, [&] { subject.send(3); });
            QEventLoop modal;
            // The modal loop quits after 50 ms, enough for the 0 ms single shot above to run
            // inside it.
            QTimer::singleShot(50, &modal, &QEventLoop::quit);
            modal.exec();
        });
        subject.send(1);
        subject.send(2);
        TestSupport::processEvents();
        TestSupport::processEvents();
        subject.send(4);
        TestSupport::processEvents();
        EXPECT_EQ(received, std::vector<int>{1});
    }
}

TEST(Operators, TimeoutFailsWhenNothingArrivesInTime)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    QElapsedTimer elapsed;
    elapsed.start();
    // Nothing is sent, so after 50 ms the chain fails with the given Expired; the check at 1059
    // allows 5 ms less than that.
    auto subscription = record(subject.publisher().first().timeout(50ms, std::make_exception_ptr(Expired())), log);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !log.empty(); }));
    EXPECT_GE(elapsed.elapsed(), 45);
    EXPECT_EQ(log, (Log { "failed Expired" }));
    // Sent after the timeout has ended the chain: nothing is logged, and the count of 0 shows that
    // the chain let go of the subject.
    subject.send(1); // too late
    TestSupport::processEvents();
    EXPECT_EQ(log, (Log { "failed Expired" }));
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Operators, TimeoutPassesAValueThatArrivesInTimeOnTheMainThread)
{
    Core::CurrentValueSubject<std::optional<int>> handler(std::nullopt);
    Log log;
    // The subject starts at nullopt, which compactMap drops, so the timeout is still waiting when
    // the worker sends 7; first then finishes the chain before the 5 s run out.
    auto subscription = record(handler.publisher()
                                   .compactMap([](const std::optional<int>& v) { return v; })
                                   .first()
                                   .timeout(5s, std::make_exception_ptr(Expired())),
                               log);
    std::thread worker([&] { handler.send(7); });
    worker.join();
    // The worker has already been joined, yet nothing has arrived: the value waits for a later
    // turn of the main loop.
    EXPECT_TRUE(log.empty()); // delivered on a later turn of the main loop
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (Log { "7", "finished" }));
}

TEST(Operators, TimeoutRestartsWithEveryValue)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    // Each value is scheduled only after the one before it has been logged, about 100 ms apart,
    // well under the 1 s timeout; after 3 nothing more comes, so 1 s later the chain fails with
    // Expired.
    auto subscription = record(subject.publisher().timeout(1s, std::make_exception_ptr(Expired())), log);
    // Values keep coming, each well within the interval of the one before.
    for (int i = 1; i <= 3; ++i) {
        const int count = static_cast<int>(log.size());
        QTimer::singleShot(100ms, [&subject, i] { subject.send(i); });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return static_cast<int>(log.size()) > count; }));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 4; }));
    EXPECT_EQ(log, (Log { "1", "2", "3", "failed Expired" }));
}

TEST(Operators, ThrottleLatestLetsOneValuePerIntervalAndAlwaysTheLast)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    std::vector<qint64> times;
    QElapsedTimer elapsed;
    elapsed.start();
    auto subscription = subject.publisher().throttleLatest(100ms).sink([&](const int& value) {
        log.push_back(std::to_string(value));
        times.push_back(elapsed.elapsed());
    });
    // With no interval open, 1 goes out inside send; 2 and 3 arrive within the interval it opens,
    // and only the newest, 3, is kept for its end.
    subject.send(1); // goes out in this very turn and opens an interval
    EXPECT_EQ(log, (Log { "1" }));
    subject.send(2);
    subject.send(3); // replaces 2
    EXPECT_EQ(log, (Log { "1" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (Log { "1", "3" }));
    // The interval is 100 ms; the check allows 10 ms less for timer rounding.
    EXPECT_GE(times[1] - times[0], 90);
    // The interval after 3 ends with nothing kept; the next value goes out at once.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return elapsed.elapsed() > times[1] + 150; }));
    const qint64 sentAt = elapsed.elapsed();
    subject.send(4);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 3; }));
    // With no interval open, 4 must go out within well under one interval of its send.
    EXPECT_LT(times[2] - sentAt, 90);
    EXPECT_EQ(log, (Log { "1", "3", "4" }));
}

TEST(Operators, ThrottleLatestKeepsWhatItsReceiverSendsAndMovesOtherThreadsToTheMain)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    std::vector<bool> onMain;
    auto subscription = subject.publisher().throttleLatest(50ms).sink([&](const int& value) {
        log.push_back(std::to_string(value));
        onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
        if (value == 1)
            subject.send(2); // inside its own delivery: kept for the interval's end
    });
    // 1 goes out at once, and the sink's own send of 2 comes inside the interval 1 opened, so 2 is
    // kept and delivered when that interval ends.
    subject.send(1);
    EXPECT_EQ(log, (Log { "1" }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 2; }));
    // Let the interval after 2 run out with nothing kept.
    bool quiet = false;
    QTimer::singleShot(150ms, [&] { quiet = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return quiet; }));

    // Even with no interval open, a value sent from another thread is not delivered inside send;
    // it reaches the sink on the main thread on a later turn.
    std::thread worker([&] { subject.send(3); });
    worker.join();
    EXPECT_EQ(log.size(), 2u) << "a value from another thread waits for the main thread's turn";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (Log { "1", "2", "3" }));
    EXPECT_EQ(onMain, std::vector<bool>(3, true));
}

TEST(Operators, ThrottleLatestUnderASteadyStream)
{
    // A drag: a value every 5 ms for 300 ms through a 66 ms throttle.
    Core::PassthroughSubject<int> subject;
    Log log;
    std::vector<qint64> times;
    QElapsedTimer elapsed;
    elapsed.start();
    auto subscription = subject.publisher().throttleLatest(66ms).sink([&](const int& value) {
        log.push_back(std::to_string(value));
        times.push_back(elapsed.elapsed());
    });
    // The feeder sends 1 to 60 every 5 ms and then sends nothing, so it runs for about 300 ms.
    int next = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        if (next < 60)
            subject.send(++next);
    });
    feeder.start(5ms);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !log.empty() && log.back() == "60"; }));
    // Deliveries stay at least 60 ms apart, 6 ms less than the 66 ms interval for timer rounding.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 60) << "value " << log[i];
    // At most one delivery per 60 ms plus the first: if the whole run takes 330 ms, that is 1 +
    // 330 / 60 = 6 values.
    EXPECT_LE(log.size(), 1u + static_cast<std::size_t>(elapsed.elapsed() / 60));
    // The first value goes out at once, and the wait at 1172 shows that the newest value, 60,
    // still arrived after the feed stopped.
    EXPECT_EQ(log.front(), "1");
}

TEST(Operators, ThrottleLatestDropsAKeptValueWhenCancelled)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    auto subscription = record(subject.publisher().throttleLatest(30ms), log);
    // 1 goes out at once and 2 is kept for the end of the 30 ms interval.
    subject.send(1);
    subject.send(2);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 1; }));
    // Cancelling drops the kept 2, so even 100 ms later the log holds only 1.
    subscription.cancel();
    bool later = false;
    QTimer::singleShot(100ms, [&] { later = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return later; }));
    EXPECT_EQ(log, (Log { "1" }));
}
