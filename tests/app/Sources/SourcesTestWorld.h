#pragma once

// One signed-in account whose room "r1" ("Kitchen") holds two speakers on the fake
// speaker network: "S1", the online primary, and "S2". Sources are put into the
// account model by the test.

#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Storage/AccountStorage.h"

#include "../AccountTestHarness.h"
#include "AccountFixtures.h"
#include "FakeSpeaker.h"
#include "FakeSpeakerNetwork.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"

namespace SourcesTests {

using Storage::SourceInstance;
using TestSupport::FakeSpeaker;

// A function-local static, so one anchors object is made on first use and shared by every world's
// speakers and network for the whole run.
inline TestSupport::TestSpeakerAnchors& sharedAnchors()
{
    static TestSupport::TestSpeakerAnchors anchors;
    return anchors;
}

// The room that source(), the constructor and roomConnected() all use.
inline const Storage::Room::Identifier kitchen { QStringLiteral("r1") };

// A USB source of a room: its type from the identifier's prefix ("usbhost..." or
// "usbgadget..."), any other prefix taken as the type as it stands.
inline SourceInstance source(const QString& roomID, const QString& sourceID, const QString& state = QStringLiteral("idle"),
                             const QString& channelLayout = QStringLiteral("L R"))
{
    // Starts from the stored-source fixture and overrides type, state, layout and display name.
    SourceInstance instance = TestSupport::storedSource(roomID, sourceID);
    // The text before the first '-', such as "usbhost" from "usbhost-1". With no '-', the whole
    // identifier is used.
    const QString type = sourceID.section(u'-', 0, 0);
    instance.type = SourceInstance::SourceType(type);
    instance.state = SourceInstance::State(state);
    instance.channelLayout = channelLayout;
    instance.displayName = QStringLiteral("Source ") + sourceID;
    return instance;
}

struct SourcesWorld {
    explicit SourcesWorld(QStringList speakerSerials = { QStringLiteral("S1"), QStringLiteral("S2") })
    {
        // The routes and the endpoint configuration are set before signIn, so the signed-in
        // account is built against the fake network.
        network.route(QStringLiteral("192.0.2.1"), speaker1);
        network.route(QStringLiteral("192.0.2.2"), speaker2);
        harness.endpoints.nodraSessionConfiguration = network.configuration();
        account = harness.signIn();

        Storage::Room room = TestSupport::storedRoom(kitchen.rawValue());
        room.name = QStringLiteral("Kitchen");
        Storage::AccountStorage::Update update;
        QHash<Storage::Nodra::SerialNumber, Storage::Nodra> nodras;
        for (int index = 0; index < speakerSerials.size(); ++index) {
            Storage::Nodra nodra = TestSupport::storedNodra(speakerSerials[index]);
            nodra.role = index == 0 ? Storage::Nodra::Role::primary : Storage::Nodra::Role::secondary;
            nodra.isOnline = true;
            nodra.ipAddress = QStringLiteral("192.0.2.%1").arg(index + 1);
            nodra.roomIdentifier = kitchen;
            nodras.insert(nodra.serialNumber(), nodra);
            room.nodraIdentifiers.insert(nodra.serialNumber());
        }
        // Replacing drops any rooms stored before. r2 is a second room from the plain fixture.
        update.rooms = Storage::AccountStorage::UpdateMethod<Storage::Room>::replace(
            { { room.identifier(), room },
              { Storage::RoomIdentifier(QStringLiteral("r2")), TestSupport::storedRoom(QStringLiteral("r2")) } });
        update.nodras = Storage::AccountStorage::UpdateMethod<Storage::Nodra>::replace(nodras);
        // Replacing with an empty set starts every world with no sources.
        update.sourceInstances = Storage::AccountStorage::UpdateMethod<SourceInstance>::replace({});
        storage()->apply(update);
    }

    // Valid only once the constructor has set account through signIn.
    const std::shared_ptr<Storage::AccountStorage>& storage() const { return account->userSession()->accountStorage(); }

    // Puts the sources into the model (replacing those with the same identifiers).
    void store(const QList<SourceInstance>& sources)
    {
        // All sources go in as insert patches within a single update applied to the account
        // storage.
        QList<Storage::AccountStorage::EntityPatch<SourceInstance>> patches;
        for (const SourceInstance& instance : sources)
            patches.append(Storage::AccountStorage::EntityPatch<SourceInstance>::insert(instance));
        Storage::AccountStorage::Update update;
        update.sourceInstances = Storage::AccountStorage::UpdateMethod<SourceInstance>::patch(patches);
        storage()->apply(update);
    }

    // The source as the model shows it, overlays included.
    SourceInstance shown(const QString& roomID, const QString& sourceID) const
    {
        return storage()->sourceInstances()->elements().value(TestSupport::sourceKey(roomID, sourceID));
    }

    // Waits until the sessions for both S1 and S2 connect, whatever serials the constructor was
    // given, and returns false if waitUntil gives up.
    bool speakersConnected() const
    {
        const auto& vendor = account->userSession()->nodraSessions();
        return TestSupport::waitUntil([&] {
            return vendor->session(Storage::Nodra::SerialNumber(QStringLiteral("S1")))->isConnected()
                && vendor->session(Storage::Nodra::SerialNumber(QStringLiteral("S2")))->isConnected();
        });
    }
    bool roomConnected() const
    {
        return TestSupport::waitUntil([&] { return account->userSession()->roomSessions()->session(kitchen)->isConnected(); });
    }

    // Members are destroyed in reverse order, so the account goes before the network and the
    // speakers it talks to.
    AppTests::AccountHarness harness;
    FakeSpeaker speaker1 { sharedAnchors(), QStringLiteral("S1") };
    FakeSpeaker speaker2 { sharedAnchors(), QStringLiteral("S2") };
    TestSupport::FakeSpeakerNetwork network { sharedAnchors() };
    std::shared_ptr<Account> account;
};

} // namespace SourcesTests
