/*
 * Implements the found speaker: identity and signal strength are read through the peripheral
 * wrapper, and connect() turns the wrapper's channel into a Connection bound to this speaker.
 */
#include "NodraBluetooth/Nodra.h"

#include "NodraBluetooth/Connection.h"
#include "NodraBluetooth/Peripheral.h"

namespace NodraBluetooth {

Nodra::Nodra(std::shared_ptr<Peripheral> peripheral, Storage::NodraSerialNumber serialNumber, SetupPhase setupPhase)
    : m_peripheral(std::move(peripheral)), m_serialNumber(std::move(serialNumber)), m_setupPhase(setupPhase)
{
}

QUuid Nodra::identifier() const
{
    return m_peripheral->peripheral()->identifier();
}

double Nodra::rssi() const
{
    return m_peripheral->rssi();
}

void Nodra::connect(ConnectCallback callback)
{
    // The lambda captures a shared owner of this Nodra, so the speaker outlives the wait and the
    // new Connection can hold it.
    m_peripheral->connect([self = shared_from_this(), callback = std::move(callback)](
                              Core::Result<std::shared_ptr<Channel>> channel) {
        if (!channel.isSuccess()) {
            // A failed connect passes the wrapper's error through unchanged.
            callback(Core::Result<std::shared_ptr<Connection>>::failure(channel.error()));
            return;
        }
        callback(Core::Result<std::shared_ptr<Connection>>::success(
            std::make_shared<Connection>(self, channel.value())));
    });
}

} // namespace NodraBluetooth
