/*
 * Test helpers for the Nodras tests: builders for room and speaker records, a writer that puts
 * them into an account's storage, and an account whose speaker sessions reach fake speakers.
 * SpeakerAccount builds its members in declaration order, then routes two addresses to its two
 * fake speakers and gives both a scripted reply for "call". It hands the fake network's
 * configuration to the harness before signing in, so the account's sessions use that network from
 * the start. Tests build records with room() and nodra(), pass them to setModel(), and read the
 * D-Bus methods a speaker received with dbusMethods().
 */
#pragma once

// A signed-in account whose model the test writes directly (rooms with reference
// circles, speakers at positions) and whose speaker sessions reach fake speakers on
// a fake local network.

#include "../AccountTestHarness.h"

#include "FakeSpeaker.h"
#include "FakeSpeakerNetwork.h"
#include "TestSpeakerAnchors.h"

#include "Storage/Nodra.h"
#include "Storage/Room.h"

#include <QList>

namespace NodrasTests {

using Serial = Storage::Nodra::SerialNumber;

// Every room is put in place-1. Serials go through a QSet, so duplicates collapse and their order
// is lost. The circle defaults to none, and the remaining fields are left empty or nullopt.
inline Storage::Room room(const QString& identifier, const QString& name, const QStringList& serials,
                          std::optional<NodraGeometry::PhysicalReferenceCircle> circle = std::nullopt)
{
    QSet<Serial> members;
    for (const QString& serial : serials)
        members.insert(Serial(serial));
    return Storage::Room(Storage::Room::Identifier(identifier), Storage::PlaceIdentifier(QStringLiteral("place-1")),
                         name, {}, circle, members, {}, std::nullopt);
}

inline Storage::Nodra nodra(const QString& serial, double x, double y, std::optional<QString> address = std::nullopt,
                            double heightLayer = 0, std::optional<QString> version = QStringLiteral("3.2.0"),
                            const QString& room = QStringLiteral("room-1"))
{
    NodraGeometry::PhysicalPosition position;
    position.x = x;
    position.y = y;
    return Storage::Nodra(std::nullopt, Serial(serial), Storage::PlaceIdentifier(QStringLiteral("place-1")),
                          Storage::RoomIdentifier(room), QDateTime(), std::move(address), std::nullopt,
                          Storage::Nodra::Role::primary, true, std::nullopt, std::nullopt, true, std::move(version),
                          position, heightLayer, true, true);
}

// Replaces the account's rooms and speakers.
inline void setModel(const Account& account, const QList<Storage::Room>& rooms, const QList<Storage::Nodra>& nodras)
{
    Storage::AccountStorage::Update update;
    // QHash::insert overwrites, so if two records share an identifier the later one in the list is
    // the one applied.
    QHash<Storage::Room::Identifier, Storage::Room> roomElements;
    for (const auto& entry : rooms)
        roomElements.insert(entry.identifier(), entry);
    QHash<Serial, Storage::Nodra> nodraElements;
    for (const auto& entry : nodras)
        nodraElements.insert(entry.serialNumber(), entry);
    // Both collections are passed as replace. The tests rely on an empty list removing every room,
    // as in the "gone" title case and the room leaving the map.
    update.rooms = decltype(update.rooms)::replace(roomElements);
    update.nodras = decltype(update.nodras)::replace(nodraElements);
    account.userSession()->accountStorage()->apply(update);
}

// The reply envelope of a D-Bus call without a result.
inline TestSupport::FakeSpeaker::Answer emptyDBusReply(const TestSupport::FakeSpeaker::Call& call)
{
    // The reply echoes the call's "interface" and "method" params as interface and member. A param
    // that is absent becomes a null JSON value, and the signature and body are always empty.
    return TestSupport::FakeSpeaker::Answer::result(JSON::Value{{"sender", ":1.9"},
                                                                {"interface", call.params.value("interface", JSON::Value())},
                                                                {"member", call.params.value("method", JSON::Value())},
                                                                {"signature", ""},
                                                                {"body", JSON::Value::array()}});
}

// The D-Bus methods the speaker was asked for, in order of arrival.
inline QStringList dbusMethods(const TestSupport::FakeSpeaker& speaker)
{
    QStringList methods;
    for (const auto& call : speaker.calls(QStringLiteral("call")))
        methods.append(QString::fromStdString(call.params.value("method", std::string())));
    return methods;
}

// An account over the fake local network, with speakers at two addresses.
struct SpeakerAccount {
    // Routes are added before network.configuration() is read and sign-in comes last. The account
    // therefore never sees a configuration without the two speakers.
    SpeakerAccount()
    {
        network.route(QStringLiteral("192.0.2.10"), first);
        network.route(QStringLiteral("192.0.2.11"), second);
        for (auto* speaker : {&first, &second})
            speaker->setScript(QStringLiteral("call"), emptyDBusReply);
        harness.endpoints.nodraSessionConfiguration = network.configuration();
        account = harness.signIn();
    }
    // The account is dropped first and the event loop is then settled. Work queued by its teardown
    // runs while the speakers, network and harness, destroyed after this body, still exist.
    ~SpeakerAccount()
    {
        account.reset();
        AppTests::settle();
    }

    AppTests::AccountHarness harness;
    // Declared before the speakers and the network, which are built from it. Members initialise in
    // declaration order, so moving it lower would pass them an object not yet constructed.
    TestSupport::TestSpeakerAnchors anchors;
    TestSupport::FakeSpeaker first{anchors, QStringLiteral("NDR0001")};
    TestSupport::FakeSpeaker second{anchors, QStringLiteral("NDR0002")};
    TestSupport::FakeSpeakerNetwork network{anchors};
    // Shared with the controllers that tests build. The fixture keeps it until its destructor
    // resets it.
    std::shared_ptr<Account> account;
};

} // namespace NodrasTests
