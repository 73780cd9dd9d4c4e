#pragma once

#include "Core/Result.h"
#include "NodraBluetooth/SetupPhase.h"
#include "Storage/Identifiers.h"

#include <QUuid>

#include <functional>
#include <memory>

namespace NodraBluetooth {

class Connection;
class Peripheral;

// One speaker in set-up mode, as a find request found it. Keeps its peripheral
// wrapper alive; its fields never change. Made only by the finder.
class Nodra : public std::enable_shared_from_this<Nodra> {
public:
    using SetupPhase = NodraBluetooth::SetupPhase;
    using ConnectCallback = std::function<void(Core::Result<std::shared_ptr<Connection>>)>;

    Nodra(std::shared_ptr<Peripheral> peripheral, Storage::NodraSerialNumber serialNumber, SetupPhase setupPhase);

    const std::shared_ptr<Peripheral>& peripheral() const { return m_peripheral; }
    const Storage::NodraSerialNumber& serialNumber() const { return m_serialNumber; }
    SetupPhase setupPhase() const { return m_setupPhase; }

    // The identity the central gives the speaker on this computer.
    QUuid identifier() const;
    // The signal strength in dBm of the advertisement that found it, or a later reading.
    double rssi() const;

    // Connects and agrees a key; the callback runs later on the main thread with a
    // new connection over the encrypted request channel, or with the error.
    void connect(ConnectCallback callback);

private:
    const std::shared_ptr<Peripheral> m_peripheral;
    const Storage::NodraSerialNumber m_serialNumber;
    const SetupPhase m_setupPhase;
};

} // namespace NodraBluetooth
