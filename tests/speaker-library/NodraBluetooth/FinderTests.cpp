/*
 * Exercises NodraFinder against the fake central of a SetupTest::Radio. Each test queues find
 * requests with findNearbyNodra, makes the central report an advertisement, and checks which
 * callbacks fire and whether the central is still scanning. Requests are matched oldest first, and
 * one advertisement completes at most one of them. Scanning, limited to the setup service, begins
 * only once the finder has heard that the central is powered on, and it stops when no request is
 * left. TearDown cancels whatever a test left pending before the base class tears down.
 */
#include "SetupTestSupport.h"

#include "NodraBluetooth/Nodra.h"
#include "NodraBluetooth/NodraFinder.h"
#include "NodraBluetooth/Peripheral.h"
#include "NodraBluetooth/SetupProtocol.h"

#include <QTimer>

using namespace NodraBluetooth;
using SetupTest::Outcome;
using TestSupport::FakeCentral;
using TestSupport::FakeGattPeripheral;
using FinderError = NodraFinder::NodraFinderError;

namespace {

class FinderTest : public SetupTest::SetupTestBase {
protected:
    // Cancelling first settles any request a test left open while the finder and its central still
    // exist, so no callback fires during the base teardown.
    void TearDown() override
    {
        finder->cancelFindRequests();
        SetupTestBase::TearDown();
    }

    // Builds another speaker on the same central with its own simulated speaker. In the filter
    // test, the name "olvane5678" gives serial 5678, while the default peripheral gives 1234.
    std::shared_ptr<FakeGattPeripheral> speakerNamed(std::optional<QString> name)
    {
        return FakeGattPeripheral::create(radio.central, std::make_shared<TestSupport::SimulatedSpeaker>(),
                                          std::move(name));
    }

    SetupTest::Radio radio;
    // The finder is made from the same central the radio advertises through, so every advertise
    // call below reaches it.
    std::shared_ptr<NodraFinder> finder = NodraFinder::create(radio.central);
};

} // namespace

// A request with no identifier and no phase list accepts any speaker. It completes synchronously
// inside advertise, and the speaker it returns carries the serial, phase, identifier and the RSSI
// that was reported.
TEST_F(FinderTest, AnyRequestTakesTheFirstSpeakerThatAdvertises)
{
    Outcome<std::shared_ptr<Nodra>> found;
    finder->findNearbyNodra(std::nullopt, std::optional<QList<SetupPhase>>(), found.callback());
    EXPECT_TRUE(radio.central->isScanning());
    EXPECT_EQ(radio.central->scannedServices, QList<QBluetoothUuid>{setupServiceUUID()});

    // manufacturerData(3) is expected below to be read as SetupPhase::placed, and -61 is passed
    // through as the RSSI.
    ASSERT_TRUE(radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(3), -61));
    ASSERT_TRUE(found.succeeded()) << "completed inside the report";
    const std::shared_ptr<Nodra> nodra = found.value();
    EXPECT_EQ(nodra->serialNumber().rawValue(), QString("1234"));
    EXPECT_EQ(nodra->setupPhase(), SetupPhase::placed);
    EXPECT_EQ(nodra->identifier(), radio.peripheral->identifier());
    EXPECT_EQ(nodra->rssi(), -61);
    EXPECT_FALSE(radio.central->isScanning()) << "nothing else is pending";
}

// Trace of the first advertisement, with phase 1, i.e. bonded: placedOnly wants placed; any wants
// a random identifier; older matches on both identifier and phase list, so it completes; younger
// would also match, but only the oldest match is served. That leaves 3 pending requests. The
// second advertisement then skips the first two again and completes younger.
TEST_F(FinderTest, OneAdvertisementCompletesOnlyTheOldestMatchingRequest)
{
    Outcome<std::shared_ptr<Nodra>> placedOnly, any, older, younger;
    finder->findNearbyNodra(std::nullopt, SetupPhase::placed, placedOnly.callback());
    // An empty optional phase means any phase, while a list restricts the phases. A fresh random
    // identifier matches no speaker here.
    finder->findNearbyNodra(QUuid::createUuid(), std::optional<SetupPhase>(), any.callback());
    finder->findNearbyNodra(radio.peripheral->identifier(), QList<SetupPhase>{SetupPhase::bonded}, older.callback());
    finder->findNearbyNodra(std::nullopt, std::optional<SetupPhase>(), younger.callback());

    radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(1));
    EXPECT_FALSE(placedOnly.arrived());
    EXPECT_FALSE(any.arrived()) << "another speaker's identifier";
    EXPECT_TRUE(older.succeeded());
    EXPECT_FALSE(younger.arrived());
    EXPECT_EQ(finder->pendingRequestCount(), 3);
    EXPECT_TRUE(radio.central->isScanning());

    radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(1));
    EXPECT_TRUE(younger.succeeded());
}

// None of these five manufacturer payloads yields a usable phase, so the request stays open after
// all of them.
TEST_F(FinderTest, AdvertisementsWithoutAUsablePhaseOrRejectedByTheFilterAreIgnored)
{
    Outcome<std::shared_ptr<Nodra>> found;
    finder->findNearbyNodra(std::nullopt, std::optional<SetupPhase>(), found.callback());
    const std::optional<QByteArray> ignored[] = {std::nullopt, QByteArray(), QByteArray("\x02"),
                                                 QByteArray("\xff\xff\x02\x05", 4), QByteArray("\xff\xff\x01\x03", 4)};
    for (const auto& data : ignored)
        radio.central->advertise(radio.peripheral, data);
    EXPECT_FALSE(found.arrived());

    QList<QString> filtered;
    // The filter sees each candidate's identifier, serial and phase, and accepts only serial 5678.
    // The recorded list shows it was consulted for both speakers, in order of arrival.
    finder->setNodraFilter([&](const QUuid&, const Storage::NodraSerialNumber& serialNumber, SetupPhase) {
        filtered.append(serialNumber.rawValue());
        return serialNumber.rawValue() == u"5678";
    });
    radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(0));
    EXPECT_FALSE(found.arrived());
    radio.central->advertise(speakerNamed(QString("olvane5678")), FakeCentral::manufacturerData(0));
    ASSERT_TRUE(found.succeeded());
    EXPECT_EQ(filtered, (QList<QString>{"1234", "5678"}));
}

// An empty phase list can match no advertisement, so only cancellation ends the request, and it
// fails with the cancelled case.
TEST_F(FinderTest, AnEmptyPhaseListWaitsUntilCancelled)
{
    Outcome<std::shared_ptr<Nodra>> found;
    finder->findNearbyNodra(std::nullopt, QList<SetupPhase>{}, found.callback());
    // manufacturerData takes the phase's integer value, so every known phase is advertised once.
    for (const SetupPhase phase : allSetupPhases())
        radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(int(phase)));
    EXPECT_FALSE(found.arrived());
    finder->cancelFindRequests();
    EXPECT_EQ(found.failure<FinderError>(), FinderError::Case::cancelled);
}

// The central is switched off, and events are processed, before the request is made, so the finder
// has already seen the off state when the request arrives.
TEST_F(FinderTest, ScanningWaitsForThePoweredOnCentral)
{
    radio.central->setState(ManagerState::poweredOff);
    TestSupport::processEvents();
    Outcome<std::shared_ptr<Nodra>> found;
    finder->findNearbyNodra(std::nullopt, std::optional<SetupPhase>(), found.callback());
    EXPECT_FALSE(radio.central->isScanning());

    radio.central->setState(ManagerState::poweredOn);
    // The power-on report reaches the finder through the event loop, so scanning starts only once
    // events are processed, which is why the next line waits for it.
    EXPECT_FALSE(radio.central->isScanning()) << "only once the state is reported";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return radio.central->isScanning(); }));
    radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(2));
    EXPECT_TRUE(found.succeeded());
}

// Each callback records its index and the pending count at call time. Counts of all zero show the
// list is emptied before any callback runs, and indices 0, 1, 2 show the failures come in request
// order.
TEST_F(FinderTest, CancellingFailsEveryRequestInOrderAfterEmptyingTheList)
{
    QList<std::pair<int, qsizetype>> calls;
    for (int index = 0; index < 3; ++index) {
        finder->findNearbyNodra(std::nullopt, std::optional<SetupPhase>(),
                                [&, index](Core::Result<std::shared_ptr<Nodra>> result) {
                                    EXPECT_FALSE(result.isSuccess());
                                    calls.append({index, finder->pendingRequestCount()});
                                });
    }
    finder->cancelFindRequests();
    EXPECT_EQ(calls, (QList<std::pair<int, qsizetype>>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_FALSE(radio.central->isScanning());
}

// The first completion adds a second request. It must survive the finder's handling of the first
// and keep the central scanning, so the next advertisement can serve it.
TEST_F(FinderTest, ARequestMadeInsideACompletionIsKeptAndScanned)
{
    Outcome<std::shared_ptr<Nodra>> second;
    finder->findNearbyNodra(std::nullopt, std::optional<SetupPhase>(), [&](Core::Result<std::shared_ptr<Nodra>>) {
        finder->findNearbyNodra(std::nullopt, std::optional<SetupPhase>(), second.callback());
    });
    radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(2));
    EXPECT_EQ(finder->pendingRequestCount(), 1);
    EXPECT_TRUE(radio.central->isScanning());
    radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(2));
    EXPECT_TRUE(second.succeeded());
}

// Two finds of one peripheral return distinct Nodra objects that share one Peripheral wrapper.
// Once both are released the wrapper expires, and a third find builds a new one.
TEST_F(FinderTest, ASpeakerFoundTwiceSharesOneWrapperWhileItLives)
{
    const auto find = [&] {
        Outcome<std::shared_ptr<Nodra>> found;
        finder->findNearbyNodra(std::nullopt, std::optional<SetupPhase>(), found.callback());
        radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(2), -70);
        return found.value();
    };
    auto first = find();
    auto second = find();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->peripheral(), second->peripheral());
    EXPECT_EQ(first->rssi(), -70);

    const std::weak_ptr<Peripheral> wrapper = first->peripheral();
    first.reset();
    second.reset();
    EXPECT_TRUE(wrapper.expired()) << "the finder holds wrappers weakly";
    EXPECT_TRUE(find()->peripheral());
}

// The awaitable form is awaited on a worker thread. Because the request is made there at an
// unknown moment, a main-thread timer advertises every millisecond while any request is pending.
// Phase 1 matches the bonded request.
TEST_F(FinderTest, TheAsynchronousFormReturnsTheSpeakerFromAnotherThread)
{
    std::shared_ptr<Nodra> found;
    std::function<QCoro::Task<void>()> find = [this, &found]() -> QCoro::Task<void> {
        found = co_await finder->findNearbyNodra(std::nullopt, SetupPhase::bonded);
    };
    QTimer advertising;
    QObject::connect(&advertising, &QTimer::timeout, [this] {
        if (finder->pendingRequestCount() > 0)
            radio.central->advertise(radio.peripheral, FakeCentral::manufacturerData(1));
    });
    advertising.start(1);
    ASSERT_TRUE(SetupTest::runOnWorkerThread(find));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->setupPhase(), SetupPhase::bonded);
}
