/*
 * Drives the set-up stack from discovery to connection against Radio's simulated speaker. The
 * finder is built on Radio's fake central with a clock that advances only when the test releases
 * it. find asks for a speaker and then advertises the fake peripheral, connect waits for a
 * Connection, and connection runs both, turning any failure into null.
 */
#pragma once

// The way from a finder to a connection with a simulated speaker.

#include "SetupTestSupport.h"

#include "ManualSleep.h"

#include "NodraBluetooth/Connection.h"
#include "NodraBluetooth/Nodra.h"
#include "NodraBluetooth/NodraFinder.h"
#include "NodraBluetooth/Peripheral.h"

namespace SetupTest {

struct Road : Radio {
    // Time limits run out only when the test releases them.
    TestSupport::ManualSleep clock{TestSupport::ManualSleep::Mode::manual};
    // Members initialize in declaration order after the Radio base, so central and clock both
    // exist here.
    std::shared_ptr<NodraBluetooth::NodraFinder> finder = NodraBluetooth::NodraFinder::create(central, clock.sleep());

    // Stops outstanding searches before the finder and central are destroyed.
    ~Road() { finder->cancelFindRequests(); }

    std::shared_ptr<NodraBluetooth::Nodra> find()
    {
        Outcome<std::shared_ptr<NodraBluetooth::Nodra>> found;
        finder->findNearbyNodra(std::nullopt, std::optional<NodraBluetooth::SetupPhase>(), found.callback());
        // Advertising comes after the request so the finder is already looking. find does not
        // wait, so a result that has not arrived by the time advertise returns counts as null.
        central->advertise(peripheral, TestSupport::FakeCentral::manufacturerData(0));
        return found.succeeded() ? found.value() : nullptr;
    }

    Outcome<std::shared_ptr<NodraBluetooth::Connection>> connect(const std::shared_ptr<NodraBluetooth::Nodra>& nodra)
    {
        Outcome<std::shared_ptr<NodraBluetooth::Connection>> connection;
        nodra->connect(connection.callback());
        connection.wait();
        return connection;
    }

    // Found and connected, or null.
    std::shared_ptr<NodraBluetooth::Connection> connection()
    {
        const auto nodra = find();
        if (!nodra)
            return nullptr;
        const auto connected = connect(nodra);
        return connected.succeeded() ? connected.value() : nullptr;
    }
};

} // namespace SetupTest
