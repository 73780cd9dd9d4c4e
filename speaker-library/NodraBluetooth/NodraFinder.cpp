/*
 * Runs the finder: find requests queue in m_callbacks, and updateScanningState() scans for the
 * set-up service only while the queue is non-empty and the central is powered on. Each discovery
 * report parses the advertisement's manufacturer data into a set-up phase, applies the optional
 * filter, then hands the first matching request a new Nodra over a peripheral wrapper that is
 * reused while any owner still holds it. Connect and disconnect go through the central, whose
 * later reports come back here and are passed on to the wrapper.
 */
#include "NodraBluetooth/NodraFinder.h"

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"
#include "NodraBluetooth/Central/GattPeripheral.h"
#include "NodraBluetooth/Central/QtCentral.h"
#include "NodraBluetooth/Nodra.h"
#include "NodraBluetooth/Peripheral.h"
#include "NodraBluetooth/SetupLogger.h"
#include "NodraBluetooth/SetupProtocol.h"

namespace NodraBluetooth {

namespace {

const Logging::Logger& logger()
{
    // A function-local static: made once on first use and shared by every later call.
    static const Logging::Logger instance = makeSetupLogger("NodraFinder");
    return instance;
}

QString peripheralText(const GattPeripheral& peripheral)
{
    return QStringLiteral("peripheral = ") + peripheral.description();
}

// Appends the error only when one is set, so a report without an error logs just the peripheral.
QString withError(QString text, const std::exception_ptr& error)
{
    if (error)
        text += QStringLiteral(", error = ") + Core::describe(error);
    return text;
}

} // namespace

NodraFinder::NodraFinder(std::shared_ptr<Central> central, std::optional<Core::Sleep> sleep)
    : m_centralManager(std::move(central)), m_sleep(std::move(sleep))
{
}

std::shared_ptr<NodraFinder> NodraFinder::create(std::shared_ptr<Central> central, std::optional<Core::Sleep> sleep)
{
    // Made with plain new because the constructor is private.
    std::shared_ptr<NodraFinder> finder(new NodraFinder(std::move(central), std::move(sleep)));
    // Set only once the shared owner exists, so reports that come from now on can call
    // shared_from_this(); the destructor takes the pointer back.
    finder->m_centralManager->setDelegate(finder.get());
    return finder;
}

std::shared_ptr<NodraFinder> NodraFinder::create()
{
    return create(std::make_shared<QtCentral>());
}

NodraFinder::~NodraFinder()
{
    // Clears the delegate only if it still points here, so a central that was given another
    // delegate keeps it.
    if (m_centralManager->delegate() == this)
        m_centralManager->setDelegate(nullptr);
}

void NodraFinder::findNearbyNodra(std::optional<QUuid> identifier, std::optional<QList<SetupPhase>> setupPhases,
                                  Callback callback)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // Appended at the end; discovery searches from the front, so the oldest matching request is
    // served first.
    m_callbacks.append(CallbackEntry{identifier, std::move(setupPhases), std::move(callback), shared_from_this()});
    updateScanningState();
}

void NodraFinder::findNearbyNodra(std::optional<QUuid> identifier, std::optional<SetupPhase> setupPhase,
                                  Callback callback)
{
    std::optional<QList<SetupPhase>> setupPhases;
    // An absent phase means any phase; a given phase P becomes the one-element list {P}.
    if (setupPhase)
        setupPhases = QList<SetupPhase>{*setupPhase};
    findNearbyNodra(identifier, std::move(setupPhases), std::move(callback));
}

QCoro::Task<std::shared_ptr<Nodra>> NodraFinder::findNearbyNodra(std::optional<QUuid> identifier,
                                                                 std::optional<QList<SetupPhase>> setupPhases)
{
    std::function<void(Core::Completion<std::shared_ptr<Nodra>>)> start =
        [self = shared_from_this(), identifier, setupPhases](Core::Completion<std::shared_ptr<Nodra>> done) {
            Core::MainThread::post([self, identifier, setupPhases, done = std::move(done)] {
                self->findNearbyNodra(identifier, setupPhases, done);
            });
        };
    co_return co_await Core::awaitCallback<std::shared_ptr<Nodra>>(std::move(start));
}

QCoro::Task<std::shared_ptr<Nodra>> NodraFinder::findNearbyNodra(std::optional<QUuid> identifier,
                                                                 std::optional<SetupPhase> setupPhase)
{
    std::optional<QList<SetupPhase>> setupPhases;
    if (setupPhase)
        setupPhases = QList<SetupPhase>{*setupPhase};
    co_return co_await findNearbyNodra(identifier, std::move(setupPhases));
}

void NodraFinder::cancelFindRequests()
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // Swapped out before any callback runs, so a callback that starts a new find adds to the fresh
    // list and is not cancelled by this call.
    const QList<CallbackEntry> taken = std::exchange(m_callbacks, {});
    for (const CallbackEntry& entry : taken) {
        entry.callback(Core::Result<std::shared_ptr<Nodra>>::failure(
            std::make_exception_ptr(NodraFinderError(NodraFinderError::Case::cancelled))));
    }
    // With the list empty, unless a callback queued a new request, this stops the scan.
    updateScanningState();
}

void NodraFinder::updateScanningState()
{
    const std::shared_ptr<NodraFinder> self = shared_from_this();
    // Both must hold: for example, one pending request with the central not powered on gives
    // false, so a running scan is stopped and none is started.
    const bool shouldScan = !m_callbacks.isEmpty() && m_centralManager->state() == ManagerState::poweredOn;
    // Nothing is called when the central already is in the wanted state, so repeated updates don't
    // restart a scan.
    if (m_centralManager->isScanning() == shouldScan)
        return;
    if (shouldScan) {
        NLOG_DEBUG(logger(), QStringLiteral("starting scan"));
        // The scan asks only for peripherals offering the set-up service.
        m_centralManager->scanForPeripherals({setupServiceUUID()});
    } else {
        NLOG_DEBUG(logger(), QStringLiteral("stopping scan"));
        m_centralManager->stopScan();
    }
}

void NodraFinder::connectToPeripheral(const std::shared_ptr<GattPeripheral>& peripheral)
{
    const std::shared_ptr<NodraFinder> self = shared_from_this();
    NLOG_DEBUG(logger(), peripheralText(*peripheral));
    m_centralManager->connect(peripheral);
}

void NodraFinder::disconnectFromPeripheral(const std::shared_ptr<GattPeripheral>& peripheral)
{
    const std::shared_ptr<NodraFinder> self = shared_from_this();
    NLOG_DEBUG(logger(), peripheralText(*peripheral));
    m_centralManager->cancelPeripheralConnection(peripheral);
}

std::shared_ptr<Peripheral> NodraFinder::wrapperOf(const GattPeripheral* peripheral) const
{
    // value() gives an empty weak pointer for an unknown key, and lock() turns an empty or expired
    // one into null.
    return m_wrappedPeripherals.value(peripheral).lock();
}

void NodraFinder::centralDidUpdateState(Central& central)
{
    NLOG_DEBUG(logger(), QStringLiteral("central = ") + central.description() + QStringLiteral(", state = ")
                             + description(central.state()));
    // A power change can start or stop the scan here.
    updateScanningState();
}

void NodraFinder::centralDidDiscover(Central&, const std::shared_ptr<GattPeripheral>& peripheral,
                                     const AdvertisementData& advertisementData, double rssi)
{
    NLOG_DEBUG(logger(), peripheralText(*peripheral) + QStringLiteral(", rssi = %1").arg(rssi));
    // An advertisement without manufacturer data, or whose data doesn't parse to a set-up phase,
    // is logged and dropped without touching any request.
    if (!advertisementData.manufacturerData) {
        NLOG_WARNING(logger(), QStringLiteral("Peripheral's advertisement data doesn't contain manufacturer data"));
        return;
    }
    const std::optional<SetupPhase> setupPhase = parseManufacturerData(*advertisementData.manufacturerData);
    if (!setupPhase) {
        NLOG_WARNING(logger(), QStringLiteral("Unable to parse manufacturer data: ")
                                   + QString::fromLatin1(advertisementData.manufacturerData->toBase64()));
        return;
    }
    NLOG_DEBUG(logger(), QStringLiteral("setupPhase = ") + description(*setupPhase));

    const QUuid identifier = peripheral->identifier();
    // The serial number is taken from the peripheral's advertised name.
    const Storage::NodraSerialNumber serialNumber(serialNumberText(peripheral->name()));
    // A rejecting filter drops the advertisement before matching, so every request keeps waiting.
    if (m_nodraFilter && !(*m_nodraFilter)(identifier, serialNumber, *setupPhase)) {
        NLOG_DEBUG(logger(), QStringLiteral("Nodra did not pass filter"));
        return;
    }

    // A request matches when its identifier is absent or equal and its phase list is absent or
    // contains the phase; an empty list matches nothing. For example, an entry with no identifier
    // and phases {P} matches any speaker advertising P.
    const auto matches = [&](const CallbackEntry& entry) {
        return (!entry.identifier || *entry.identifier == identifier)
            && (!entry.setupPhases || entry.setupPhases->contains(*setupPhase));
    };
    const auto match = std::find_if(m_callbacks.begin(), m_callbacks.end(), matches);
    if (match == m_callbacks.end())
        return;
    // Copied and erased before the callback runs, so a callback that queues or cancels requests
    // sees the list without this entry; the copy's finder member keeps the finder alive meanwhile.
    const CallbackEntry entry = *match;
    m_callbacks.erase(match);

    // One wrapper per GATT peripheral while any owner holds it, so a second find of the same
    // speaker gets the same wrapper with the new RSSI.
    std::shared_ptr<Peripheral> wrapper = wrapperOf(peripheral.get());
    if (!wrapper) {
        wrapper = Peripheral::create(peripheral, shared_from_this());
        m_wrappedPeripherals.insert(peripheral.get(), wrapper);
    }
    wrapper->setRSSI(rssi);
    entry.callback(Core::Result<std::shared_ptr<Nodra>>::success(
        std::make_shared<Nodra>(std::move(wrapper), serialNumber, *setupPhase)));
    // Stops the scan once the last pending request has been served.
    updateScanningState();
}

void NodraFinder::centralDidConnect(Central&, const std::shared_ptr<GattPeripheral>& peripheral)
{
    const std::shared_ptr<NodraFinder> self = shared_from_this();
    NLOG_DEBUG(logger(), peripheralText(*peripheral));
    // Once the link is up, only the set-up service is discovered; the wrapper's service report
    // carries the set-up on.
    peripheral->discoverServices({setupServiceUUID()});
}

void NodraFinder::centralDidDisconnect(Central&, const std::shared_ptr<GattPeripheral>& peripheral,
                                       std::exception_ptr error)
{
    NLOG_ERROR(logger(), withError(peripheralText(*peripheral), error));
    const std::shared_ptr<Peripheral> wrapper = wrapperOf(peripheral.get());
    // Without a live wrapper nobody waits on this link, so there is nothing more to tell.
    if (!wrapper)
        return;
    NLOG_ERROR(logger(), QStringLiteral("Inform peripheral that it has been disconnected: ") + wrapper->description());
    // A disconnect with no error is reported to the wrapper as cancelled, so its waiters still get
    // a failure.
    wrapper->didDisconnect(error ? error : std::make_exception_ptr(NodraFinderError(NodraFinderError::Case::cancelled)));
}

void NodraFinder::centralDidFailToConnect(Central&, const std::shared_ptr<GattPeripheral>& peripheral,
                                          std::exception_ptr error)
{
    NLOG_ERROR(logger(), withError(peripheralText(*peripheral), error));
    // The wrapper's caller would otherwise wait for a connection that never comes.
    if (const std::shared_ptr<Peripheral> wrapper = wrapperOf(peripheral.get()))
        wrapper->didDisconnect(error ? error
                                     : std::make_exception_ptr(NodraFinderError(NodraFinderError::Case::cancelled)));
}

} // namespace NodraBluetooth
