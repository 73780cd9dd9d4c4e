#pragma once

#include "Core/Result.h"
#include "Errors/AttributedError.h"
#include "NodraBluetooth/Central/Central.h"
#include "Core/Sleep.h"
#include "NodraBluetooth/Central/CentralDelegate.h"
#include "NodraBluetooth/SetupPhase.h"
#include "Storage/Identifiers.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace NodraBluetooth {

class Nodra;
class Peripheral;

// The Bluetooth LE central of the set-up stack: finds speakers in set-up mode for
// the callers that ask, scanning for the set-up service only while requests are
// pending, and completes the oldest matching request per advertisement. Connects
// and cancels on behalf of the peripheral wrappers and tells them of
// disconnections.
//
// Main thread only; callbacks run inside the central's reports or inside
// cancelFindRequests(). A request waits until it is matched or cancelled.
//
// A central may report inside the call that caused the report, and what runs
// there may let go of the finder's last owner: each call into the central holds
// the finder until it returns.
class NodraFinder : public CentralDelegate, public std::enable_shared_from_this<NodraFinder> {
public:
    class NodraFinderError : public AttributedError {
    public:
        enum class Case { cancelled };

        explicit NodraFinderError(Case errorCase = Case::cancelled) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        ErrorAttributes attributes() const override { return {}; }
        QString typeName() const override { return QStringLiteral("NodraFinderError"); }
        QString description() const override { return QStringLiteral("NodraFinderError.cancelled"); }

    private:
        Case m_case;
    };

    using Filter = std::function<bool(const QUuid& identifier, const Storage::NodraSerialNumber& serialNumber,
                                      SetupPhase setupPhase)>;
    using Callback = std::function<void(Core::Result<std::shared_ptr<Nodra>>)>;

    // One pending find request. It keeps the finder alive until it is removed.
    struct CallbackEntry {
        std::optional<QUuid> identifier;           // none: any speaker
        std::optional<QList<SetupPhase>> setupPhases; // none: any phase; empty: none
        Callback callback;
        std::shared_ptr<NodraFinder> finder;
    };

    // A finder over the central, which it makes report to itself. The time limits of
    // its speakers' connections and requests run on the sleep when one is given, else
    // on the main thread's timers.
    static std::shared_ptr<NodraFinder> create(std::shared_ptr<Central> central,
                                               std::optional<Core::Sleep> sleep = std::nullopt);
    // A finder over the computer's Bluetooth adapter.
    static std::shared_ptr<NodraFinder> create();
    ~NodraFinder() override;

    // Advertisements that the filter rejects are ignored.
    const std::optional<Filter>& nodraFilter() const { return m_nodraFilter; }
    void setNodraFilter(std::optional<Filter> filter) { m_nodraFilter = std::move(filter); }

    void findNearbyNodra(std::optional<QUuid> identifier, std::optional<QList<SetupPhase>> setupPhases,
                         Callback callback);
    void findNearbyNodra(std::optional<QUuid> identifier, std::optional<SetupPhase> setupPhase, Callback callback);
    // The asynchronous forms, from any thread; they hand the request to the main
    // thread. A caller that stops waiting leaves its request pending.
    QCoro::Task<std::shared_ptr<Nodra>> findNearbyNodra(std::optional<QUuid> identifier,
                                                         std::optional<QList<SetupPhase>> setupPhases);
    QCoro::Task<std::shared_ptr<Nodra>> findNearbyNodra(std::optional<QUuid> identifier,
                                                         std::optional<SetupPhase> setupPhase);

    // Empties the pending list, then fails every taken request in order with
    // NodraFinderError::cancelled.
    void cancelFindRequests();
    // Scans exactly while requests are pending and the central is powered on.
    void updateScanningState();

    void connectToPeripheral(const std::shared_ptr<GattPeripheral>& peripheral);
    void disconnectFromPeripheral(const std::shared_ptr<GattPeripheral>& peripheral);

    const std::shared_ptr<Central>& central() const { return m_centralManager; }
    const std::optional<Core::Sleep>& sleep() const { return m_sleep; }
    qsizetype pendingRequestCount() const { return m_callbacks.size(); }

    void centralDidUpdateState(Central& central) override;
    void centralDidDiscover(Central& central, const std::shared_ptr<GattPeripheral>& peripheral,
                            const AdvertisementData& advertisementData, double rssi) override;
    void centralDidConnect(Central& central, const std::shared_ptr<GattPeripheral>& peripheral) override;
    void centralDidDisconnect(Central& central, const std::shared_ptr<GattPeripheral>& peripheral,
                              std::exception_ptr error) override;
    void centralDidFailToConnect(Central& central, const std::shared_ptr<GattPeripheral>& peripheral,
                                 std::exception_ptr error) override;

private:
    NodraFinder(std::shared_ptr<Central> central, std::optional<Core::Sleep> sleep);

    // The live wrapper of the peripheral, if any.
    std::shared_ptr<Peripheral> wrapperOf(const GattPeripheral* peripheral) const;

    const std::shared_ptr<Central> m_centralManager;
    const std::optional<Core::Sleep> m_sleep;
    std::optional<Filter> m_nodraFilter;
    QList<CallbackEntry> m_callbacks;
    QHash<const GattPeripheral*, std::weak_ptr<Peripheral>> m_wrappedPeripherals;
};

} // namespace NodraBluetooth
