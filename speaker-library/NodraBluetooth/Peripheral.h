#pragma once

#include "Core/Result.h"
#include "Errors/AttributedError.h"
#include "NodraBluetooth/Central/GattPeripheral.h"
#include "NodraBluetooth/Central/GattPeripheralDelegate.h"
#include "NodraBluetooth/Channel.h"
#include "NodraBluetooth/Deadline.h"
#include "NodraBluetooth/KeyPair.h"

#include <QHash>

#include <chrono>
#include <functional>
#include <memory>

namespace NodraBluetooth {

class NodraFinder;

// Wraps the remote peripheral of one speaker in set-up mode and turns a connect
// request into a ready request channel: Bluetooth connection, discovery of the
// set-up service and its two characteristics, notifications, key agreement. Its
// state is derived from what it has reached. Routes each characteristic's values
// and write failures to that characteristic's channel.
//
// The key agreement does not authenticate the speaker's key (see Channel).
//
// Main thread only. Made by the finder, which holds it weakly; a Nodra, a
// Connection or a pending key exchange keeps it alive, and it keeps its finder
// alive. It lives under the main thread's rule for objects a worker may let go of
// (Core::MainThread::Deleter): the peripheral's reports that come once no owner holds
// it are dropped. Going away while connected, or with a connect request pending, it
// asks the finder to cancel the link; the pending request fails with
// PeripheralError::closed.
class Peripheral : public GattPeripheralDelegate, public std::enable_shared_from_this<Peripheral> {
public:
    class PeripheralError : public AttributedError {
    public:
        enum class Case {
            // A newer connect request took the pending one's place.
            superseded,
            // The speaker offers no set-up service.
            missingService,
            // The speaker's key gave no cipher.
            keyAgreementFailed,
            // The request channel was not ready in time (transient).
            timedOut,
            // The peripheral went away while the connect request waited.
            closed,
        };

        explicit PeripheralError(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        ErrorAttributes attributes() const override;
        QString typeName() const override { return QStringLiteral("PeripheralError"); }
        QString description() const override;

    private:
        Case m_case;
    };

    enum class ConnectingSubstate { bluetoothConnecting, discoveringCharacteristics, exchangingKeys };

    struct State {
        enum class Kind { connecting, disconnected, connected };

        Kind kind = Kind::disconnected;
        // Meaningful only while connecting.
        ConnectingSubstate substate = ConnectingSubstate::bluetoothConnecting;

        static State connecting(ConnectingSubstate substate) { return {Kind::connecting, substate}; }
        static State disconnected() { return {Kind::disconnected, ConnectingSubstate::bluetoothConnecting}; }
        static State connected() { return {Kind::connected, ConnectingSubstate::bluetoothConnecting}; }

        bool operator==(const State& other) const
        {
            return kind == other.kind && (kind != Kind::connecting || substate == other.substate);
        }
        // "disconnected", "connected", "connecting(exchangingKeys)".
        QString description() const;
    };

    using ConnectionCallback = std::function<void(Core::Result<std::shared_ptr<Channel>>)>;

    // How long a connect request may take, from the Bluetooth connection to the key
    // agreement; time limits run on the finder's sleep.
    static constexpr std::chrono::seconds connectTimeout{30};

    // Makes its key pair and becomes the peripheral's delegate.
    static std::shared_ptr<Peripheral> create(std::shared_ptr<GattPeripheral> peripheral,
                                              std::shared_ptr<NodraFinder> nodraFinder);
    ~Peripheral() override;

    // Asks the finder to connect. The callback runs later on the main thread: with
    // the request channel once the channel is encrypted, or with the error that
    // ended the attempt. A request still pending fails with
    // PeripheralError::superseded first; on a peripheral already connected with its
    // channel ready, the callback gets that channel. After connectTimeout the attempt
    // fails with PeripheralError::timedOut, as a disconnection would, and the finder
    // cancels the link.
    void connect(ConnectionCallback callback);

    // Fails the pending connect request and any pending channel request with the
    // error and drops both channels. The state is left as it was.
    void didDisconnect(std::exception_ptr error);

    const std::shared_ptr<GattPeripheral>& peripheral() const { return m_peripheral; }
    State state() const { return m_state; }
    double rssi() const { return m_rssi; }
    void setRSSI(double rssi) { m_rssi = rssi; }

    QString description() const;

    void peripheralDidDiscoverServices(GattPeripheral& peripheral, std::exception_ptr error) override;
    void peripheralDidModifyServices(GattPeripheral& peripheral,
                                     const QList<std::shared_ptr<GattService>>& invalidatedServices) override;
    void peripheralDidDiscoverCharacteristics(GattPeripheral& peripheral, const std::shared_ptr<GattService>& service,
                                              std::exception_ptr error) override;
    void peripheralDidUpdateNotificationState(GattPeripheral& peripheral,
                                              const std::shared_ptr<GattCharacteristic>& characteristic,
                                              std::exception_ptr error) override;
    void peripheralDidUpdateValue(GattPeripheral& peripheral, const std::shared_ptr<GattCharacteristic>& characteristic,
                                  std::exception_ptr error) override;
    void peripheralDidWriteValue(GattPeripheral& peripheral, const std::shared_ptr<GattCharacteristic>& characteristic,
                                 std::exception_ptr error) override;
    void peripheralDidReadRSSI(GattPeripheral& peripheral, double rssi, std::exception_ptr error) override;
    void peripheralDidUpdateRSSI(GattPeripheral& peripheral, std::exception_ptr error) override;

private:
    Peripheral(std::shared_ptr<GattPeripheral> peripheral, std::shared_ptr<NodraFinder> nodraFinder);

    void updateState();
    void setState(State state);
    void startKeyExchange();
    void connectTimedOut();
    std::shared_ptr<Channel> makeChannel(const std::shared_ptr<GattCharacteristic>& characteristic);
    // "peripheral = …" and, when given, ", characteristic: …", for log lines.
    QString where(const GattCharacteristic* characteristic = nullptr) const;
    // Logs the failed step at error level and fails the pending requests with its error.
    void failStep(const char* function, const QString& where, std::exception_ptr error);

    const std::shared_ptr<GattPeripheral> m_peripheral;
    const std::shared_ptr<NodraFinder> m_nodraFinder;
    const KeyPair m_keyPair;
    std::shared_ptr<Channel> m_keyExchangeChannel;
    std::shared_ptr<Channel> m_requestChannel;
    QHash<const GattCharacteristic*, std::shared_ptr<Channel>> m_channelsByCharacteristic;
    ConnectionCallback m_connectionCallback;
    State m_state = State::disconnected();
    double m_rssi = 0;
    // Runs while a connect request is pending.
    Deadline m_connectDeadline;
};

} // namespace NodraBluetooth
