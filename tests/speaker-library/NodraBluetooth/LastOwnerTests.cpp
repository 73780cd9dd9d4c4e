#include "SetupRoad.h"

#include "QtPrinters.h"

#include "Core/MainThread.h"
#include "Errors/BluetoothError.h"
#include "NodraBluetooth/SetupProtocol.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace NodraBluetooth;

// The asynchronous forms of a connection are awaited on any thread, so the last owner
// of a set-up object may let go of it anywhere, while the speaker's reports for it
// are on their way. Whoever waits on it hears once, on the main thread, and nothing
// that comes for it afterwards ends the program or touches it.

namespace {

// What the callers waiting on a set-up object heard, in order, and whether each
// outcome came on the main thread.
struct Heard {
    QStringList outcomes;
    QList<bool> onMainThread;

    template <typename T>
    static std::function<void(Core::Result<T>)> recorder(const std::shared_ptr<Heard>& heard)
    {
        return [heard](Core::Result<T> result) {
            heard->onMainThread.append(Core::MainThread::isCurrent());
            heard->outcomes.append(result.isSuccess() ? QStringLiteral("success") : Core::describe(result.error()));
        };
    }
};

// One set-up object, its last owner and a caller waiting on it.
struct Scene {
    std::shared_ptr<void> lastOwner;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    // Whether the object itself is gone, not only unowned.
    std::function<bool()> destroyed;
    // Where a channel went: 0 not yet, 1 on the main thread, 2 elsewhere.
    std::atomic<int> channelDestroyedOn{0};
    // Set where the last owner lets go inside a call into the object.
    std::function<void()> letGoInside;
    std::optional<bool> destroyedInside;
};

enum class Where { worker, mainThread, insideTheAnswer };

void letGo(Scene& scene, Where where)
{
    switch (where) {
    case Where::worker:
        std::thread([&scene] { scene.lastOwner.reset(); }).join();
        break;
    case Where::mainThread:
        scene.lastOwner.reset();
        break;
    case Where::insideTheAnswer:
        scene.letGoInside();
        break;
    }
}

std::shared_ptr<Connection> connectedOwner(SetupTest::Road& road, Scene& scene)
{
    const auto connection = road.connection();
    scene.lastOwner = connection;
    scene.destroyed = [&road] { return road.peripheral->delegate() == nullptr; };
    return connection;
}

std::shared_ptr<Nodra> connectingOwner(SetupTest::Road& road, Scene& scene)
{
    const auto nodra = road.find();
    if (!nodra)
        return nullptr;
    road.central->completesConnects = false;
    nodra->peripheral()->connect(Heard::recorder<std::shared_ptr<Channel>>(scene.heard));
    scene.lastOwner = nodra;
    scene.destroyed = [&road] { return road.peripheral->delegate() == nullptr; };
    return nodra;
}

// A connect pending over a link that came up, with an error report of the speaker's
// queued for the wrapper.
std::function<bool(SetupTest::Road&, Scene&)> failedReportQueued(
    std::function<void(TestSupport::FakeGattPeripheral&, std::exception_ptr)> queue)
{
    return [queue](SetupTest::Road& road, Scene& scene) {
        if (!connectingOwner(road, scene))
            return false;
        road.peripheral->setState(PeripheralState::connected);
        queue(*road.peripheral, std::make_exception_ptr(BluetoothError(6)));
        return true;
    };
}

// A channel of its own over a connected speaker; its characteristic tells where the
// channel went, as nothing else holds it.
std::shared_ptr<Channel> bareChannel(SetupTest::Road& road, Scene& scene)
{
    road.peripheral->setState(PeripheralState::connected);
    road.peripheral->confirmsWrites = false;
    std::shared_ptr<GattCharacteristic> characteristic(
        new GattCharacteristic(keyExchangeCharacteristicUUID()), [&scene](GattCharacteristic* probe) {
            scene.channelDestroyedOn = Core::MainThread::isCurrent() ? 1 : 2;
            delete probe;
        });
    auto channel = Channel::create(road.peripheral, std::move(characteristic), road.clock.sleep());
    scene.lastOwner = channel;
    scene.destroyed = [&scene] { return scene.channelDestroyedOn != 0; };
    return channel;
}

} // namespace

class LastOwnerTest : public SetupTest::SetupTestBase {};

TEST_F(LastOwnerTest, WhoeverWaitsHearsOnceAndNothingReachesTheObjectAfterItsLastOwnerLetGo)
{
    const std::exception_ptr writeError = std::make_exception_ptr(BluetoothError(3));
    const struct {
        const char* name;
        Where where;
        std::function<bool(SetupTest::Road&, Scene&)> setUp;
        QStringList heard;
        // Whether each cancel of the link came from the main thread.
        QList<bool> cancels;
    } rows[] = {
        {"the answer already queued", Where::worker,
         [](SetupTest::Road& road, Scene& scene) {
             const auto connection = connectedOwner(road, scene);
             if (connection)
                 connection->sayHello(Heard::recorder<void>(scene.heard));
             return bool(connection);
         },
         {"ChannelError.closed"}, {true}},
        {"a failed write already queued", Where::worker,
         [writeError](SetupTest::Road& road, Scene& scene) {
             const auto connection = connectedOwner(road, scene);
             road.peripheral->writeErrors.insert(requestCharacteristicUUID(), writeError);
             if (connection)
                 connection->sayHello(Heard::recorder<void>(scene.heard));
             return bool(connection);
         },
         {"ChannelError.closed"}, {true}},
        {"the link dropping", Where::worker,
         [](SetupTest::Road& road, Scene& scene) {
             const auto connection = connectedOwner(road, scene);
             road.speaker->onRequest("hello", [](TestSupport::SimulatedSpeaker&, const JSON::Value&) {});
             if (connection)
                 connection->sayHello(Heard::recorder<void>(scene.heard));
             road.peripheral->dropConnection(std::make_exception_ptr(BluetoothError(7)));
             return bool(connection);
         },
         {"ChannelError.closed"}, {}},
        {"a connect pending, on the main thread", Where::mainThread,
         [](SetupTest::Road& road, Scene& scene) { return bool(connectingOwner(road, scene)); },
         {"PeripheralError.closed"}, {true}},
        {"a connect pending, on a worker", Where::worker,
         [](SetupTest::Road& road, Scene& scene) { return bool(connectingOwner(road, scene)); },
         {"PeripheralError.closed"}, {true}},
        {"a failed service discovery queued", Where::worker,
         failedReportQueued([](TestSupport::FakeGattPeripheral& peripheral, std::exception_ptr error) {
             peripheral.serviceDiscoveryError = error;
             peripheral.discoverServices({setupServiceUUID()});
         }),
         {"PeripheralError.closed"}, {true}},
        {"a failed characteristic discovery queued", Where::worker,
         failedReportQueued([](TestSupport::FakeGattPeripheral& peripheral, std::exception_ptr error) {
             peripheral.characteristicDiscoveryError = error;
             peripheral.discoverCharacteristics({keyExchangeCharacteristicUUID(), requestCharacteristicUUID()},
                                                std::make_shared<GattService>(setupServiceUUID()));
         }),
         {"PeripheralError.closed"}, {true}},
        {"a failed notification change queued", Where::worker,
         failedReportQueued([](TestSupport::FakeGattPeripheral& peripheral, std::exception_ptr error) {
             peripheral.notificationErrors.insert(requestCharacteristicUUID(), error);
             peripheral.setNotifyValue(true, peripheral.characteristic(requestCharacteristicUUID()));
         }),
         {"PeripheralError.closed"}, {true}},
        {"a bare channel with a request pending, on a worker", Where::worker,
         [](SetupTest::Road& road, Scene& scene) {
             bareChannel(road, scene)->sendMessage(R"({"req":"hello"})", "hello",
                                                   Heard::recorder<QByteArray>(scene.heard));
             return true;
         },
         {"ChannelError.closed"}, {}},
        {"a bare channel whose answer lets go of it", Where::insideTheAnswer,
         [](SetupTest::Road& road, Scene& scene) {
             const auto channel = bareChannel(road, scene);
             const auto record = Heard::recorder<QByteArray>(scene.heard);
             channel->sendMessage(R"({"req":"hello"})", "hello", [&scene, record](Core::Result<QByteArray> answer) {
                 scene.lastOwner.reset();
                 scene.destroyedInside = scene.destroyed();
                 record(std::move(answer));
             });
             scene.letGoInside = [channel = channel.get()] {
                 // Two answers in one value: the scan goes on after the first one's callback.
                 channel->enqueueReadableData(R"({"rsp":"hello"} {"rsp":"hello"})");
             };
             return true;
         },
         {"success"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetupTest::Road road;
        Scene scene;
        ASSERT_TRUE(row.setUp(road, scene));
        const int connects = road.central->connectRequests;

        letGo(scene, row.where);
        if (row.where == Where::insideTheAnswer) {
            EXPECT_EQ(scene.destroyedInside, std::optional<bool>(false)) << "gone while its own call ran";
            EXPECT_TRUE(scene.destroyed()) << "not gone when the call returned";
        } else {
            EXPECT_TRUE(scene.heard->outcomes.isEmpty()) << "heard inside the letting go";
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return scene.destroyed() && !scene.heard->outcomes.isEmpty(); }));
        // Time limits that ran out afterwards reach no one.
        road.clock.releaseAll();
        for (int turn = 0; turn < 5; ++turn)
            TestSupport::processEvents();

        EXPECT_EQ(scene.heard->outcomes, row.heard);
        EXPECT_EQ(scene.heard->onMainThread, QList<bool>(row.heard.size(), true));
        EXPECT_EQ(road.central->cancelsOnMainThread, row.cancels);
        EXPECT_EQ(road.central->connectRequests, connects) << "the link was tried again";
        if (scene.channelDestroyedOn != 0) {
            EXPECT_EQ(scene.channelDestroyedOn, 1) << "the channel went away on a worker";
        }
    }
}

namespace {

// Made while the application runs, let go of once its loop has ended and once it has
// gone. Returns what went wrong.
QStringList letGoWithoutTheApplication()
{
    QStringList problems;
    SetupTest::Road queued, later, plain;
    Scene unowned, stillOwned, bare;
    if (!connectedOwner(queued, unowned) || !connectedOwner(later, stillOwned))
        return {"not connected"};
    bareChannel(plain, bare)->sendMessage(R"({"req":"hello"})", "hello", Heard::recorder<QByteArray>(bare.heard));

    // The loop has ended: the deletion waits for the application.
    letGo(unowned, Where::worker);
    if (unowned.destroyed())
        problems.append("destroyed off the main thread");
    delete QCoreApplication::instance();
    if (!unowned.destroyed())
        problems.append("not destroyed with the application");
    if (queued.central->cancelRequests != 1)
        problems.append("the link of the one queued was not cancelled");

    letGo(stillOwned, Where::worker);
    if (!stillOwned.destroyed())
        problems.append("not destroyed at once on a worker");
    if (later.central->cancelRequests != 1)
        problems.append("the link was not cancelled");
    letGo(bare, Where::mainThread);
    if (!bare.destroyed())
        problems.append("the channel was not destroyed at once");
    return problems;
}

} // namespace

TEST_F(LastOwnerTest, WithoutTheApplicationsLoopALastOwnerLettingGoStillDestroys)
{
    // The application goes in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const QStringList problems = letGoWithoutTheApplication();
            std::fputs(qPrintable(problems.join(QStringLiteral("; "))), stderr);
            std::_Exit(problems.isEmpty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Qt's adapter reports some failures inside the call that caused them. A caller that
// lets go of its last owner on hearing such a failure hears it once, and nothing
// reaches the objects it let go of.
TEST_F(LastOwnerTest, ACallerLettingGoOfAFailureTheRadioReportedInsideTheCallHearsItOnce)
{
    const std::exception_ptr connectError = std::make_exception_ptr(BluetoothError(10));
    const std::exception_ptr writeError = std::make_exception_ptr(BluetoothError(3));
    const struct {
        const char* name;
        std::function<void(SetupTest::Road&)> fault;
        std::exception_ptr heard;
        // Whether each cancel of the link came from the main thread.
        QList<bool> cancels;
    } rows[] = {
        {"the connect fails", [connectError](SetupTest::Road& road) { road.central->failNextConnect(connectError); },
         connectError, {}},
        {"the key exchange's first write fails",
         [writeError](SetupTest::Road& road) {
             // The request goes in several writes, so the channel writes on after the failure.
             road.peripheral->maximumWriteLength = 64;
             road.peripheral->writeErrors.insert(keyExchangeCharacteristicUUID(), writeError);
         },
         writeError, {true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetupTest::Road road;
        road.central->reportsInsideTheCall = true;
        road.peripheral->reportsInsideTheCall = true;
        Scene scene;
        Nodra* nodra = nullptr;
        {
            const auto found = road.find();
            ASSERT_TRUE(found);
            nodra = found.get();
            scene.lastOwner = found;
        }
        row.fault(road);
        const auto record = Heard::recorder<std::shared_ptr<Connection>>(scene.heard);
        nodra->connect([&scene, record](Core::Result<std::shared_ptr<Connection>> result) {
            scene.lastOwner.reset();
            record(std::move(result));
        });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return road.peripheral->delegate() == nullptr; }))
            << "the wrapper lived on";
        road.clock.releaseAll();
        for (int turn = 0; turn < 5; ++turn)
            TestSupport::processEvents();

        EXPECT_EQ(scene.heard->outcomes, QStringList{Core::describe(row.heard)});
        EXPECT_EQ(scene.heard->onMainThread, QList<bool>{true});
        EXPECT_EQ(road.central->cancelsOnMainThread, row.cancels);
        EXPECT_EQ(road.central->connectRequests, 1) << "the link was tried again";
    }
}
