/*
 * Exercises QtGattPeripheral and QtCentral on the real Qt stack, and only on a machine with no
 * local adapter. Every listener callback, whether from link events, a peripheral delegate or a
 * central delegate, becomes a short string recorded in a Heard. Heard also records whether the
 * callback ran on the main thread and whether it came while the test was still inside the adapter
 * call. Each test wraps the adapter call in Heard::call, checks that nothing was heard
 * synchronously, and waits for the report. It then lets more turns pass with settle and compares
 * the whole event list, so a doubled or extra report fails the test.
 */
#include "SetupTestSupport.h"

#include "QtPrinters.h"

#include "Core/Error.h"
#include "Core/MainThread.h"
#include "Errors/BluetoothError.h"
#include "NodraBluetooth/Central/CentralDelegate.h"
#include "NodraBluetooth/Central/GattCharacteristic.h"
#include "NodraBluetooth/Central/GattPeripheralDelegate.h"
#include "NodraBluetooth/Central/QtCentral.h"
#include "NodraBluetooth/Central/QtGattPeripheral.h"
#include "NodraBluetooth/SetupProtocol.h"

#include <QBluetoothAddress>
#include <QBluetoothLocalDevice>

using namespace NodraBluetooth;

// The adapter over the real Qt Bluetooth, on a computer without a Bluetooth adapter as
// every test machine is. Qt fails a connect and a scan there inside the call; the
// adapter's listeners hear of it on a later turn, once, and not once it is gone.

namespace {

// What reached an adapter's listeners, in order.
struct Heard {
    // One string per report, in arrival order, for example "failedToConnect BluetoothError(0)".
    QStringList events;
    // Runs parallel to events: entry i tells whether event i arrived on the main thread.
    QList<bool> onMainThread;
    // Set while the test is inside a call into the adapter.
    bool inCall = false;
    // Reports delivered synchronously from within the adapter call; every test expects this to
    // stay empty.
    QStringList heardInCall;

    // Single entry point for every listener, so events, onMainThread and heardInCall stay in step.
    void add(const QString& event)
    {
        events.append(event);
        onMainThread.append(Core::MainThread::isCurrent());
        if (inCall)
            heardInCall.append(event);
    }
    // Brackets the call so that any report arriving before it returns also lands in heardInCall.
    void call(const std::function<void()>& call)
    {
        inCall = true;
        call();
        inCall = false;
    }
    // Lets the reports still queued arrive.
    void settle() const
    {
        // Several turns rather than one, so a duplicate queued behind the first report also
        // arrives and shows up in the exact comparison that follows.
        for (int turn = 0; turn < 5; ++turn)
            TestSupport::processEvents();
    }
};

// Builds the event name followed by "BluetoothError(code)" for a BluetoothError, or by
// Core::describe of the error for anything else.
QString withError(const char* event, const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BluetoothError& failure) {
        return QStringLiteral("%1 BluetoothError(%2)").arg(QLatin1String(event)).arg(failure.code());
    } catch (...) {
        return QStringLiteral("%1 ").arg(QLatin1String(event)) + Core::describe(error);
    }
}

// The three callbacks go in by position, so their order must match LinkEvents. Each captures heard
// by reference, so heard must outlive any report the peripheral still delivers.
QtGattPeripheral::LinkEvents linkEvents(Heard& heard)
{
    return {
        [&heard] { heard.add(QStringLiteral("connected")); },
        [&heard](std::exception_ptr error) { heard.add(withError("disconnected", error)); },
        [&heard](std::exception_ptr error) { heard.add(withError("failedToConnect", error)); },
    };
}

// Records each delegate call under a fixed name; both RSSI callbacks record the same "rssi" and
// drop the error.
class PeripheralListener final : public GattPeripheralDelegate {
public:
    explicit PeripheralListener(Heard& heard) : m_heard(heard) {}

    void peripheralDidDiscoverServices(GattPeripheral&, std::exception_ptr error) override
    {
        m_heard.add(withError("services", error));
    }
    void peripheralDidModifyServices(GattPeripheral&, const QList<std::shared_ptr<GattService>>&) override
    {
        m_heard.add(QStringLiteral("modified"));
    }
    void peripheralDidDiscoverCharacteristics(GattPeripheral&, const std::shared_ptr<GattService>&,
                                              std::exception_ptr error) override
    {
        m_heard.add(withError("characteristics", error));
    }
    void peripheralDidUpdateNotificationState(GattPeripheral&, const std::shared_ptr<GattCharacteristic>&,
                                              std::exception_ptr error) override
    {
        m_heard.add(withError("notifications", error));
    }
    void peripheralDidUpdateValue(GattPeripheral&, const std::shared_ptr<GattCharacteristic>&,
                                  std::exception_ptr error) override
    {
        m_heard.add(withError("value", error));
    }
    void peripheralDidWriteValue(GattPeripheral&, const std::shared_ptr<GattCharacteristic>&,
                                 std::exception_ptr error) override
    {
        m_heard.add(withError("written", error));
    }
    void peripheralDidReadRSSI(GattPeripheral&, double, std::exception_ptr) override
    {
        m_heard.add(QStringLiteral("rssi"));
    }
    void peripheralDidUpdateRSSI(GattPeripheral&, std::exception_ptr) override { m_heard.add(QStringLiteral("rssi")); }

private:
    Heard& m_heard;
};

// State reports carry the central's state as read when the report arrives, which the scan test
// compares with the state it reads afterwards.
class CentralListener final : public CentralDelegate {
public:
    explicit CentralListener(Heard& heard) : m_heard(heard) {}

    void centralDidUpdateState(Central& central) override
    {
        m_heard.add(QStringLiteral("state ") + description(central.state()));
    }
    void centralDidDiscover(Central&, const std::shared_ptr<GattPeripheral>&, const AdvertisementData&, double) override
    {
        m_heard.add(QStringLiteral("discovered"));
    }
    void centralDidConnect(Central&, const std::shared_ptr<GattPeripheral>&) override
    {
        m_heard.add(QStringLiteral("connected"));
    }
    void centralDidDisconnect(Central&, const std::shared_ptr<GattPeripheral>&, std::exception_ptr error) override
    {
        m_heard.add(withError("disconnected", error));
    }
    void centralDidFailToConnect(Central&, const std::shared_ptr<GattPeripheral>&, std::exception_ptr error) override
    {
        m_heard.add(withError("failedToConnect", error));
    }

private:
    Heard& m_heard;
};

// A low energy device with a fixed address and name; the trailing 0 is the class-of-device
// argument, and the core configuration marks it as low energy only.
QBluetoothDeviceInfo speakerDevice()
{
    QBluetoothDeviceInfo device(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")), QStringLiteral("olvane1234"), 0);
    device.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    return device;
}

class QtAdapterTest : public SetupTest::SetupTestBase {
protected:
    void SetUp() override
    {
        SetupTest::SetupTestBase::SetUp();
        if (!QBluetoothLocalDevice::allDevices().isEmpty())
            GTEST_SKIP() << "This computer has a Bluetooth adapter, where Qt fails no connect or scan inside "
                            "the call; these tests need a computer without one.";
    }
};

} // namespace

TEST_F(QtAdapterTest, AConnectQtFailsInsideTheCallIsHeardOnceOnALaterTurnEachTime)
{
    const auto peripheral = std::make_shared<QtGattPeripheral>(speakerDevice());
    Heard heard;
    peripheral->setLinkEvents(linkEvents(heard));
    // Invalid adapter, as Qt's controller reports it.
    const QString failed = QStringLiteral("failedToConnect BluetoothError(0)");
    // The second attempt reuses the same peripheral and must report again. After attempt n exactly
    // n identical failures are expected, so a report lost or doubled on the retry shows.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        heard.call([&] { peripheral->connectToDevice(); });
        EXPECT_EQ(heard.heardInCall, QStringList()) << "heard inside connectToDevice()";
        ASSERT_TRUE(TestSupport::waitUntil([&] { return heard.events.size() == attempt; }));
        heard.settle();
        EXPECT_EQ(heard.events, QStringList(attempt, failed));
        EXPECT_EQ(heard.onMainThread, QList<bool>(attempt, true));
        // After the failure the peripheral is back in disconnected, ready for the next attempt.
        EXPECT_EQ(peripheral->state(), PeripheralState::disconnected);
    }
}

TEST_F(QtAdapterTest, AnAdapterGoneBeforeItsReportCameReachesNoOne)
{
    // Declared outside both blocks, so the references the callbacks capture would stay valid even
    // if a report arrived after its adapter was gone.
    Heard heard;
    {
        // Leaving the block drops the only shared_ptr right after connectToDevice returns, before
        // the queued failure can be delivered.
        const auto peripheral = std::make_shared<QtGattPeripheral>(speakerDevice());
        peripheral->setLinkEvents(linkEvents(heard));
        heard.call([&] { peripheral->connectToDevice(); });
    }
    {
        auto central = std::make_shared<QtCentral>();
        CentralListener listener(heard);
        central->setDelegate(&listener);
        heard.call([&] { central->scanForPeripherals({setupServiceUUID()}); });
        // The central is released before settle, so its queued scan failure and state report have
        // no adapter left to deliver them.
        central.reset();
        heard.settle();
    }
    EXPECT_EQ(heard.events, QStringList());
}

TEST_F(QtAdapterTest, WhatThePeripheralAnswersItselfComesOnALaterTurn)
{
    const auto peripheral = std::make_shared<QtGattPeripheral>(speakerDevice());
    Heard heard;
    PeripheralListener listener(heard);
    peripheral->setDelegate(&listener);
    // A characteristic the peripheral never discovered, so notifying and writing on it both fail
    // with code 2, reported in call order after the call returns.
    const auto unknown = std::make_shared<GattCharacteristic>(requestCharacteristicUUID());
    heard.call([&] {
        peripheral->setNotifyValue(true, unknown);
        peripheral->writeValue("{}", unknown);
    });
    EXPECT_EQ(heard.heardInCall, QStringList());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return heard.events.size() == 2; }));
    heard.settle();
    EXPECT_EQ(heard.events, (QStringList{"notifications BluetoothError(2)", "written BluetoothError(2)"}));
    EXPECT_EQ(heard.onMainThread, (QList<bool>{true, true}));
    // Listener and heard are destroyed before peripheral, in reverse declaration order, so the
    // delegate is cleared first.
    peripheral->setDelegate(nullptr);
}

TEST_F(QtAdapterTest, AScanQtFailsInsideTheCallReachesTheDelegateOnALaterTurn)
{
    const auto central = std::make_shared<QtCentral>();
    Heard heard;
    CentralListener listener(heard);
    central->setDelegate(&listener);
    heard.call([&] { central->scanForPeripherals({setupServiceUUID()}); });
    EXPECT_EQ(heard.heardInCall, QStringList()) << "heard inside scanForPeripherals()";
    // Scanning is already off when the call returns, even though no listener has been told yet.
    EXPECT_FALSE(central->isScanning());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !heard.events.isEmpty(); }));
    heard.settle();
    // The number of state reports is not fixed, so only the last is checked against the current
    // state, and all of them must have come on the main thread.
    EXPECT_EQ(heard.onMainThread, QList<bool>(heard.events.size(), true));
    EXPECT_EQ(heard.events.last(), QStringLiteral("state ") + description(central->state()));
    // The central must have settled on a definite state other than powered on.
    EXPECT_NE(central->state(), ManagerState::poweredOn);
    EXPECT_NE(central->state(), ManagerState::unknown);
    central->setDelegate(nullptr);
}
