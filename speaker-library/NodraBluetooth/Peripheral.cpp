/*
 * Drives one speaker's link from Bluetooth connect to an encrypted request channel. connect() asks
 * the finder to connect and arms a deadline; the GATT reports then find the set-up service and its
 * two characteristics and turn on their notifications, each of which yields a Channel.
 * updateState() maps the radio state and these channels to a State, and entering exchangingKeys
 * sends this side's public key over the key-exchange channel. The speaker's answer gives the
 * request channel its cipher, which makes the state connected and hands that channel to the
 * waiting callback. Every failed step, timeout or disconnect ends in didDisconnect(), which fails
 * both channels and the waiting callback.
 */
#include "NodraBluetooth/Peripheral.h"

#include "Core/MainThread.h"
#include "NodraBluetooth/Messages/KeyExchangeRequest.h"
#include "NodraBluetooth/Messages/KeyExchangeResponse.h"
#include "NodraBluetooth/NodraFinder.h"
#include "NodraBluetooth/SetupLogger.h"
#include "NodraBluetooth/SetupProtocol.h"

#include <QStringList>

namespace NodraBluetooth {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = makeSetupLogger("Peripheral");
    return instance;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString substateName(Peripheral::ConnectingSubstate substate)
{
    switch (substate) {
    case Peripheral::ConnectingSubstate::bluetoothConnecting:
        return QStringLiteral("bluetoothConnecting");
    case Peripheral::ConnectingSubstate::discoveringCharacteristics:
        return QStringLiteral("discoveringCharacteristics");
    case Peripheral::ConnectingSubstate::exchangingKeys:
        return QStringLiteral("exchangingKeys");
    }
    // Reached only for a value outside the enum's cases, and gives empty text.
    return QString();
}

QString withError(const QString& text, const std::exception_ptr& error)
{
    // The error is always appended; every caller here passes one that is set.
    return text + QStringLiteral(", error = ") + Core::describe(error);
}

std::exception_ptr peripheralError(Peripheral::PeripheralError::Case errorCase)
{
    return std::make_exception_ptr(Peripheral::PeripheralError(errorCase));
}

} // namespace

QString Peripheral::PeripheralError::description() const
{
    switch (m_case) {
    case Case::superseded:
        return QStringLiteral("PeripheralError.superseded");
    case Case::missingService:
        return QStringLiteral("PeripheralError.missingService");
    case Case::keyAgreementFailed:
        return QStringLiteral("PeripheralError.keyAgreementFailed");
    case Case::timedOut:
        return QStringLiteral("PeripheralError.timedOut");
    case Case::closed:
        return QStringLiteral("PeripheralError.closed");
    }
    // Only a value outside the enum's cases falls back to the type name.
    return typeName();
}

ErrorAttributes Peripheral::PeripheralError::attributes() const
{
    // Only a timeout is marked transient; every other case has no attributes.
    return m_case == Case::timedOut ? ErrorAttributes::transient() : ErrorAttributes();
}

QString Peripheral::State::description() const
{
    switch (kind) {
    case Kind::connecting:
        return QStringLiteral("connecting(%1)").arg(substateName(substate));
    case Kind::disconnected:
        return QStringLiteral("disconnected");
    case Kind::connected:
        return QStringLiteral("connected");
    }
    return QString();
}

// The connect deadline runs on the finder's sleep when one was given.
Peripheral::Peripheral(std::shared_ptr<GattPeripheral> peripheral, std::shared_ptr<NodraFinder> nodraFinder)
    : m_peripheral(std::move(peripheral)), m_nodraFinder(std::move(nodraFinder)),
      m_connectDeadline(m_nodraFinder->sleep())
{
}

std::shared_ptr<Peripheral> Peripheral::create(std::shared_ptr<GattPeripheral> peripheral,
                                               std::shared_ptr<NodraFinder> nodraFinder)
{
    // The last owner may let go on a worker, where a connection's requests are awaited.
    std::shared_ptr<Peripheral> wrapper(new Peripheral(std::move(peripheral), std::move(nodraFinder)),
                                        Core::MainThread::Deleter());
    // Set once the shared owner exists, so reports can lock weak_from_this(); the destructor takes
    // the pointer back.
    wrapper->m_peripheral->setDelegate(wrapper.get());
    // Starts from the radio's current state; for example, a GATT peripheral that is already
    // connected starts in connecting(discoveringCharacteristics), since no channels exist yet.
    wrapper->updateState();
    return wrapper;
}

Peripheral::~Peripheral()
{
    // Only if this wrapper is still the delegate.
    if (m_peripheral->delegate() == this)
        m_peripheral->setDelegate(nullptr);
    // A pending connect request would wait for ever, and its link would go on with no
    // one to use it.
    const bool connectPending = bool(m_connectionCallback);
    if (connectPending) {
        // Posted to the main thread, so the waiting caller hears closed only after the destructor
        // has finished.
        Core::MainThread::post([callback = std::exchange(m_connectionCallback, nullptr)] {
            callback(Core::Result<std::shared_ptr<Channel>>::failure(peripheralError(PeripheralError::Case::closed)));
        });
    }
    const PeripheralState state = m_peripheral->state();
    // A connected link is always dropped; a connecting or disconnecting link is dropped only when
    // a connect request was pending. For example, a link still connecting with no callback waiting
    // is left alone.
    if (state == PeripheralState::connected || (connectPending && state != PeripheralState::disconnected))
        m_nodraFinder->disconnectFromPeripheral(m_peripheral);
}

QString Peripheral::description() const
{
    return QStringLiteral("Peripheral(peripheral: %1, state: %2, rssi: %3)")
        .arg(m_peripheral->description(), m_state.description())
        .arg(m_rssi);
}

void Peripheral::connect(ConnectionCallback callback)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    // A radio that reports inside the call may fail it there, and the caller may let
    // go of its last owner on hearing it.
    const std::shared_ptr<Peripheral> self = shared_from_this();
    NLOG_DEBUG(logger(), QStringLiteral("asking NodraFinder to connect"));
    // Only one connect request waits at a time: an earlier waiting callback is taken out and
    // failed with superseded, posted so that it runs after this call.
    if (m_connectionCallback) {
        Core::MainThread::post([earlier = std::exchange(m_connectionCallback, nullptr)] {
            earlier(Core::Result<std::shared_ptr<Channel>>::failure(peripheralError(PeripheralError::Case::superseded)));
        });
    }
    // Only a change into the connected state hands out the channel, so a peripheral
    // that is there already answers at once.
    if (m_state == State::connected() && m_peripheral->state() == PeripheralState::connected && m_requestChannel
        && m_requestChannel->cipher()) {
        // Stops any deadline still armed for the request just superseded.
        m_connectDeadline.stop();
        // Posted, so even a ready channel reaches the callback only after connect() returns.
        Core::MainThread::post([callback = std::move(callback), channel = m_requestChannel] {
            callback(Core::Result<std::shared_ptr<Channel>>::success(channel));
        });
        return;
    }
    m_connectionCallback = std::move(callback);
    // Armed for this request; the handler holds only a weak pointer, so it does nothing once the
    // wrapper is gone.
    m_connectDeadline.start(connectTimeout, [weak = weak_from_this()] {
        if (const std::shared_ptr<Peripheral> self = weak.lock())
            self->connectTimedOut();
    });
    // The finder asks the central; updateState() afterwards picks up any radio state change the
    // call caused.
    m_nodraFinder->connectToPeripheral(m_peripheral);
    updateState();
}

void Peripheral::connectTimedOut()
{
    NLOG_ERROR(logger(), QStringLiteral("Not connected within %1 s; state = ").arg(connectTimeout.count())
                             + m_state.description());
    // A link that nobody waits for any more would go on to a key exchange of its own.
    if (m_peripheral->state() != PeripheralState::disconnected)
        m_nodraFinder->disconnectFromPeripheral(m_peripheral);
    // Fails the channels and the waiting callback with timedOut, which its attributes mark
    // transient.
    didDisconnect(peripheralError(PeripheralError::Case::timedOut));
}

void Peripheral::didDisconnect(std::exception_ptr error)
{
    // A callback may release the last owner of this wrapper.
    const std::shared_ptr<Peripheral> keepAlive = shared_from_this();
    m_connectDeadline.stop();
    // The map is emptied first, so value reports that arrive from now on find no channel.
    m_channelsByCharacteristic.clear();
    // Both channels are failed and dropped, so a later connection builds new ones from fresh
    // notification reports.
    if (m_keyExchangeChannel) {
        m_keyExchangeChannel->fail(error);
        m_keyExchangeChannel.reset();
    }
    if (m_requestChannel) {
        m_requestChannel->fail(error);
        m_requestChannel.reset();
    }
    // Taken out before the call, so a callback that calls connect() again installs a fresh request
    // that this call does not touch.
    if (m_connectionCallback) {
        const ConnectionCallback callback = std::exchange(m_connectionCallback, nullptr);
        callback(Core::Result<std::shared_ptr<Channel>>::failure(error));
    }
}

void Peripheral::updateState()
{
    const bool hasKeyExchange = bool(m_keyExchangeChannel);
    const bool hasRequest = bool(m_requestChannel);
    const bool hasCipher = hasRequest && m_requestChannel->cipher();
    const PeripheralState peripheralState = m_peripheral->state();
    NLOG_DEBUG(logger(), QStringLiteral("peripheral state = ") + NodraBluetooth::description(peripheralState)
                             + QStringLiteral(", hasKeyExchange = ") + boolText(hasKeyExchange)
                             + QStringLiteral(", hasRequest = ") + boolText(hasRequest));

    State state;
    switch (peripheralState) {
    case PeripheralState::disconnected:
    // A link on its way down already counts as disconnected.
    case PeripheralState::disconnecting:
        state = State::disconnected();
        break;
    case PeripheralState::connecting:
        state = State::connecting(ConnectingSubstate::bluetoothConnecting);
        break;
    case PeripheralState::connected:
        // A connected radio needs both channels before key exchange, and a cipher on the request
        // channel before connected; for example, both channels but no cipher gives exchangingKeys.
        if (!hasKeyExchange || !hasRequest)
            state = State::connecting(ConnectingSubstate::discoveringCharacteristics);
        else if (!hasCipher)
            state = State::connecting(ConnectingSubstate::exchangingKeys);
        else
            state = State::connected();
        break;
    }
    setState(state);
}

void Peripheral::setState(State state)
{
    // Equal states do nothing, so repeated updateState() calls start the key exchange only on
    // entering exchangingKeys.
    if (state == m_state)
        return;
    m_state = state;
    NLOG_DEBUG(logger(), QStringLiteral("State changed: ") + m_state.description());
    // Entering connected hands the request channel to the waiting caller, if any; with nobody
    // waiting, connect() later answers at once from the ready channel.
    if (m_state == State::connected() && m_connectionCallback && m_requestChannel) {
        // The callback may release the last owner of this wrapper.
        const std::shared_ptr<Peripheral> keepAlive = shared_from_this();
        m_connectDeadline.stop();
        const ConnectionCallback callback = std::exchange(m_connectionCallback, nullptr);
        callback(Core::Result<std::shared_ptr<Channel>>::success(m_requestChannel));
    } else if (m_state == State::connecting(ConnectingSubstate::exchangingKeys)) {
        startKeyExchange();
    }
}

void Peripheral::startKeyExchange()
{
    NLOG_DEBUG(logger(), QStringLiteral("Starting key exchange"));
    QString publicKey;
    // Producing the public key's PEM text may throw; the error then ends the connection.
    try {
        publicKey = QString::fromLatin1(m_keyPair.publicKeyPEM());
    } catch (...) {
        didDisconnect(std::current_exception());
        return;
    }
    // Nothing is sent without a key-exchange channel.
    if (!m_keyExchangeChannel)
        return;
    // The answer's handler keeps the wrapper alive until it has run.
    auto handleAnswer = [self = shared_from_this()](Core::Result<Messages::KeyExchangeResponse> answer) {
        if (!answer.isSuccess()) {
            NLOG_AT(logger(), Logging::Level::error, "startKeyExchange()",
                    QStringLiteral("error = ") + Core::describe(answer.error()));
            self->didDisconnect(answer.error());
            return;
        }
        const Messages::KeyExchangeResponse& response = answer.value();
        NLOG_AT(logger(), Logging::Level::debug, "startKeyExchange()",
                QStringLiteral("response = ") + response.description());
        // If the request channel is gone, the cipher step is skipped and updateState() decides
        // from what remains.
        if (self->m_requestChannel) {
            // The speaker's key arrives as text and is passed on as UTF-8 bytes.
            std::optional<Cipher> cipher = self->m_keyPair.makeCipher(response.pubkey.toUtf8());
            if (!cipher) {
                // Without a cipher the caller would wait for a channel that never comes.
                NLOG_AT(logger(), Logging::Level::error, "startKeyExchange()",
                        QStringLiteral("No cipher from the speaker's public key"));
                self->didDisconnect(peripheralError(PeripheralError::Case::keyAgreementFailed));
                return;
            }
            self->m_requestChannel->setCipher(std::move(cipher));
        }
        // With the cipher set and the radio still connected, this moves to connected and hands the
        // channel out.
        self->updateState();
    };
    m_keyExchangeChannel->sendRequest<Messages::KeyExchangeRequest, Messages::KeyExchangeResponse>(
        Messages::KeyExchangeRequest(publicKey), std::move(handleAnswer));
}

QString Peripheral::where(const GattCharacteristic* characteristic) const
{
    QString text = QStringLiteral("peripheral = ") + m_peripheral->description();
    // The characteristic part is added only when one is given.
    if (characteristic)
        text += QStringLiteral(", characteristic: ") + characteristic->description();
    return text;
}

void Peripheral::failStep(const char* function, const QString& where, std::exception_ptr error)
{
    // Any failed discovery, notification or value step tears down the whole connection, not just
    // one channel.
    NLOG_AT(logger(), Logging::Level::error, function, withError(where, error));
    didDisconnect(std::move(error));
}

std::shared_ptr<Channel> Peripheral::makeChannel(const std::shared_ptr<GattCharacteristic>& characteristic)
{
    // Each channel uses the finder's sleep for its time limits and is registered under its
    // characteristic, so value reports can reach it.
    auto channel = Channel::create(m_peripheral, characteristic, m_nodraFinder->sleep());
    m_channelsByCharacteristic.insert(characteristic.get(), channel);
    return channel;
}

void Peripheral::peripheralDidDiscoverServices(GattPeripheral&, std::exception_ptr error)
{
    // Reports that come once no owner holds the wrapper are dropped.
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    if (error)
        return failStep(__func__, where(), std::move(error));
    NLOG_DEBUG(logger(), where());
    // Without the set-up service no channels can be built, so the connection fails with
    // missingService.
    const std::shared_ptr<GattService> service = nodraService(*m_peripheral);
    if (!service) {
        NLOG_ERROR(logger(), QStringLiteral("Peripheral doesn't have required service"));
        didDisconnect(peripheralError(PeripheralError::Case::missingService));
        return;
    }
    // Asks for just the two characteristics; the answer comes in
    // peripheralDidDiscoverCharacteristics().
    m_peripheral->discoverCharacteristics({keyExchangeCharacteristicUUID(), requestCharacteristicUUID()}, service);
    updateState();
}

void Peripheral::peripheralDidModifyServices(GattPeripheral&, const QList<std::shared_ptr<GattService>>& invalidatedServices)
{
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    QStringList services;
    for (const auto& service : invalidatedServices)
        services.append(service->description());
    // Invalidated services are only logged; the channels are kept.
    NLOG_DEBUG(logger(), where() + QStringLiteral(", invalidatedServices = [") + services.join(QStringLiteral(", ")) + u']');
}

void Peripheral::peripheralDidDiscoverCharacteristics(GattPeripheral&, const std::shared_ptr<GattService>& service,
                                                      std::exception_ptr error)
{
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    if (error)
        return failStep(__func__, where(), std::move(error));
    NLOG_DEBUG(logger(), where());
    // Reports for any other service are ignored.
    if (service->uuid() != setupServiceUUID())
        return;
    // Notifications are turned on only for a channel not yet built; the channel itself is made
    // when the notification report arrives.
    if (!m_keyExchangeChannel) {
        if (const auto characteristic = keyExchangeCharacteristic(*service))
            m_peripheral->setNotifyValue(true, characteristic);
    }
    if (!m_requestChannel) {
        if (const auto characteristic = requestCharacteristic(*service))
            m_peripheral->setNotifyValue(true, characteristic);
    }
    QStringList characteristics;
    // A service with no characteristics list logs an empty list.
    for (const auto& characteristic : service->characteristics().value_or(QList<std::shared_ptr<GattCharacteristic>>()))
        characteristics.append(characteristic->description());
    NLOG_DEBUG(logger(), QStringLiteral("Characteristics: [") + characteristics.join(QStringLiteral(", ")) + u']');
    updateState();
}

void Peripheral::peripheralDidUpdateNotificationState(GattPeripheral&,
                                                      const std::shared_ptr<GattCharacteristic>& characteristic,
                                                      std::exception_ptr error)
{
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    if (error)
        return failStep(__func__, where(characteristic.get()), std::move(error));
    NLOG_DEBUG(logger(), where(characteristic.get()));
    // The first successful notification report for each characteristic builds its channel; later
    // reports keep the existing one.
    if (!m_keyExchangeChannel && characteristic->uuid() == keyExchangeCharacteristicUUID())
        m_keyExchangeChannel = makeChannel(characteristic);
    if (!m_requestChannel && characteristic->uuid() == requestCharacteristicUUID())
        m_requestChannel = makeChannel(characteristic);
    // Once both channels exist, this moves to exchangingKeys, which starts the key exchange.
    updateState();
}

void Peripheral::peripheralDidUpdateValue(GattPeripheral&, const std::shared_ptr<GattCharacteristic>& characteristic,
                                          std::exception_ptr error)
{
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    if (error)
        return failStep(__func__, where(characteristic.get()), std::move(error));
    NLOG_TRACE(logger(), where(characteristic.get()));
    const std::shared_ptr<Channel> channel = m_channelsByCharacteristic.value(characteristic.get());
    // Data is queued only for a known channel and a report that carries a value; any other report
    // is dropped.
    if (channel && characteristic->value())
        channel->enqueueReadableData(*characteristic->value());
}

void Peripheral::peripheralDidWriteValue(GattPeripheral&, const std::shared_ptr<GattCharacteristic>& characteristic,
                                         std::exception_ptr error)
{
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    if (error) {
        NLOG_ERROR(logger(), withError(where(characteristic.get()), error));
        // The channel hears of the failed write first, and then the whole connection is torn down.
        if (const std::shared_ptr<Channel> channel = m_channelsByCharacteristic.value(characteristic.get()))
            channel->writeFailed(error);
        didDisconnect(error);
        return;
    }
    NLOG_TRACE(logger(), where(characteristic.get()));
}

void Peripheral::peripheralDidReadRSSI(GattPeripheral&, double rssi, std::exception_ptr error)
{
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    // A failed read is only logged, and the last reading is kept.
    if (error) {
        NLOG_ERROR(logger(), withError(where() + QStringLiteral(", rssi = %1").arg(rssi), error));
        return;
    }
    NLOG_DEBUG(logger(), where() + QStringLiteral(", rssi = %1").arg(rssi));
    // The stored reading is the one description() shows.
    m_rssi = rssi;
}

void Peripheral::peripheralDidUpdateRSSI(GattPeripheral&, std::exception_ptr error)
{
    const std::shared_ptr<Peripheral> self = weak_from_this().lock();
    if (!self)
        return;
    if (error) {
        NLOG_ERROR(logger(), withError(where(), error));
        return;
    }
    // A successful update is only logged; the reading itself arrives through
    // peripheralDidReadRSSI().
    NLOG_DEBUG(logger(), where());
}

} // namespace NodraBluetooth
