/*
 * Tests NodraSessionVendor over an account model. It hands out one shared session per serial
 * number, also to callers on different threads, and keeps each session after it is closed. Each
 * session takes the address the model reports and moves to a new one when the model changes it.
 * TwoSpeakers routes two fake speakers and leaves the model empty until storeBoth, so sessions
 * exist before they have any address. storeSpeakers replaces the model's speaker records as a
 * whole.
 */
#include "Session/Nodra/NodraSessionVendor.h"

#include "Storage/AccountStorage.h"

#include "SessionHarness.h"

#include <QThread>

#include <vector>

using namespace SessionTest;
using namespace TestSupport;

namespace {

using SerialNumber = NodraSession::SerialNumber;

// The account model with the speakers at their addresses, as the cloud would report them.
void storeSpeakers(Storage::AccountStorage& model, const QList<std::pair<QString, QString>>& speakers)
{
    // The list is applied as a replacement, so a speaker left out of the list disappears from the
    // model. If a serial appears twice, the later address wins.
    Storage::AccountStorage::Update update;
    QHash<SerialNumber, Storage::Nodra> records;
    for (const auto& [serialNumber, address] : speakers)
        records.insert(SerialNumber(serialNumber), speakerRecord(serialNumber, address));
    update.nodras = Storage::AccountStorage::UpdateMethod<Storage::Nodra>::replace(records);
    model.apply(update);
}

// Two speakers on the network and a vendor over an empty account model.
struct TwoSpeakers {
    // Routes are set before any session asks, so a session connects as soon as the model gives it
    // an address.
    TwoSpeakers()
    {
        h.network.route(u"192.0.2.1"_s, first);
        h.network.route(u"192.0.2.2"_s, second);
    }
    void storeBoth() { storeSpeakers(*model, { { u"NDR0001"_s, u"192.0.2.1"_s }, { u"NDR0002"_s, u"192.0.2.2"_s } }); }

    // Members are built in declaration order, so the harness and the model exist before the vendor
    // takes them.
    Harness h;
    FakeSpeaker first { sharedAnchors(), u"NDR0001"_s };
    FakeSpeaker second { sharedAnchors(), u"NDR0002"_s };
    std::shared_ptr<Storage::AccountStorage> model = Storage::AccountStorage::create({});
    NodraSessionVendor vendor { model, h.configuration() };
};

} // namespace

TEST(NodraSessionVendor, OneSharedSessionPerSerialNumberFollowingTheAccountModel)
{
    TwoSpeakers t;
    FakeSpeaker& first = t.first;
    FakeSpeaker& second = t.second;
    NodraSessionVendor& vendor = t.vendor;

    const auto one = vendor.session(SerialNumber(u"NDR0001"_s));
    // A second request returns the same shared pointer, not a new session.
    EXPECT_EQ(vendor.session(SerialNumber(u"NDR0001"_s)), one);
    const auto two = vendor.session(SerialNumber(u"NDR0002"_s));
    EXPECT_NE(two, one);
    EXPECT_EQ(two->nodraIdentifier().rawValue(), u"NDR0002"_s);
    // A serial number the model does not know gets a session too, kept like the others.
    const auto unknown = vendor.session(SerialNumber(u"NDR0404"_s));
    EXPECT_EQ(vendor.sessions().size(), 3);

    t.storeBoth();
    // Waits until the model's addresses have reached both sessions and each has a handler.
    ASSERT_TRUE(waitUntil([&] { return one->rpcHandler() && two->rpcHandler(); }));
    EXPECT_EQ(runTask(two->call(u"source_play"_s, JSON::Value { { "source_id", "usb" } }, JSONRPC::resultType<QString>)),
              u"OK"_s);
    // The call reaches only the speaker whose serial the session was asked for.
    EXPECT_EQ(second.calls().size(), 1);
    EXPECT_TRUE(first.calls().isEmpty());
    EXPECT_FALSE(unknown->isConnected());
    // No record for this serial, so the session has no address and never connects.
    EXPECT_FALSE(unknown->nodraAddress());

    // The speaker moves: the model says so and its session follows.
    FakeSpeaker moved(sharedAnchors(), u"NDR0002"_s);
    t.h.network.route(u"192.0.2.3"_s, moved);
    // Only NDR0002's address changes, so its session alone closes its old socket normally and
    // opens one at the new address.
    storeSpeakers(*t.model, { { u"NDR0001"_s, u"192.0.2.1"_s }, { u"NDR0002"_s, u"192.0.2.3"_s } });
    ASSERT_TRUE(waitUntil([&] { return moved.openConnectionCount() == 1 && two->rpcHandler(); }));
    EXPECT_EQ(second.closeCodes(), QList { QWebSocketProtocol::CloseCodeNormal });
    // The other speaker's connection was left alone.
    EXPECT_EQ(first.connectionCount(), 1);
    EXPECT_TRUE(first.closeCodes().isEmpty());
}

// Eight threads ask for the same serial at once; all must end up with one session.
TEST(NodraSessionVendor, ConcurrentRequestsGetTheSameSession)
{
    const auto model = Storage::AccountStorage::create({});
    NodraSessionVendor vendor(model, Harness().configuration());
    std::vector<std::shared_ptr<NodraSession>> received(8);
    std::vector<std::unique_ptr<QThread>> threads;
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Each thread writes only its own slot, and the index is captured by value.
        threads.emplace_back(QThread::create([&, i] { received[i] = vendor.session(SerialNumber(u"NDR0001"_s)); }));
        threads.back()->start();
    }
    // Joins every thread before the results are read.
    for (const auto& thread : threads)
        thread->wait();
    for (const auto& session : received)
        EXPECT_EQ(session, received.front());
    EXPECT_EQ(vendor.sessions().size(), 1);
}

TEST(NodraSessionVendor, CloseAndReconnectAllSessions)
{
    TwoSpeakers t;
    FakeSpeaker& first = t.first;
    FakeSpeaker& second = t.second;
    NodraSessionVendor& vendor = t.vendor;
    const auto one = vendor.session(SerialNumber(u"NDR0001"_s));
    const auto two = vendor.session(SerialNumber(u"NDR0002"_s));
    t.storeBoth();
    ASSERT_TRUE(waitUntil([&] { return one->isConnected() && two->isConnected(); }));

    // The sessions report disconnected as soon as the call returns, while the speakers see the
    // close a little later.
    vendor.closeAllSessions();
    EXPECT_FALSE(one->isConnected());
    EXPECT_FALSE(two->isConnected());
    ASSERT_TRUE(waitUntil([&] { return first.closeCodes().size() == 1 && second.closeCodes().size() == 1; }));
    EXPECT_EQ(first.closeCodes(), QList { QWebSocketProtocol::CloseCodeNormal });
    // Closing keeps the session in the vendor, so the same object comes back.
    EXPECT_EQ(vendor.session(SerialNumber(u"NDR0001"_s)), one);
    // Closing schedules no retries.
    processEvents();
    EXPECT_TRUE(retryDelays(t.h.sleeps).isEmpty());

    // One session gets its socket back by itself; reconnecting all leaves it alone.
    one->connectIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return one->isConnected(); }));
    // Only the session that is still closed reconnects. The first speaker's second connection came
    // from connectIfNeeded, and just one of its connections stays open.
    vendor.reconnectAllSessions();
    ASSERT_TRUE(waitUntil([&] { return two->isConnected(); }));
    processEvents();
    EXPECT_EQ(first.connectionCount(), 2);
    EXPECT_EQ(second.connectionCount(), 2);
    EXPECT_EQ(first.openConnectionCount(), 1);
}
