#pragma once

#include "ContentViewController.h"
#include "Core/Published.h"
#include "Core/Subscription.h"
#include "Geometry/PhysicalReferenceCircle.h"
#include "SourceTitlePublishing.h"
#include "Storage/Nodra.h"
#include "Storage/Room.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class Account;
class OncePerRunLoop;
class RoomBackgroundView;
class RoomMapView;

// The map of one room: follows the room's record and its speakers' records, redraws
// the markers at most once per turn of the event loop, and publishes the speaker
// selected on the map. A speaker that leaves the room leaves the map.
class RoomMapViewController : public ContentViewController, public SourceTitlePublishing {
    Q_OBJECT
public:
    using SerialNumber = Storage::Nodra::SerialNumber;

    RoomMapViewController(std::shared_ptr<Account> account, Storage::Room::Identifier roomIdentifier,
                          QWidget* parent = nullptr);
    ~RoomMapViewController() override;

    const std::shared_ptr<Account>& account() const { return m_account; }
    const Storage::Room::Identifier& roomIdentifier() const { return m_roomIdentifier; }
    RoomMapView* roomMapView() const { return m_roomMapView; }
    OncePerRunLoop* nodraUpdater() const { return m_nodraUpdater.get(); }

    QString fullTitle() const { return m_fullTitle.value(); }
    bool isConnected() const { return m_isConnected.value(); }
    Core::Publisher<QString> fullTitlePublisher() const override { return m_fullTitle.publisher(); }
    Core::Publisher<bool> isConnectedPublisher() const override { return m_isConnected.publisher(); }

    // Kept equal to the map's selection whichever side sets it; every value stored is
    // published, repeats included.
    std::optional<SerialNumber> selectedNodraIdentifier() const { return m_selectedNodraIdentifier; }
    void setSelectedNodraIdentifier(std::optional<SerialNumber> identifier);
    Core::Publisher<std::optional<SerialNumber>> selectedNodraIdentifierPublisher() const
    {
        return m_selectedNodraPublished.publisher();
    }

    const NodraGeometry::PhysicalReferenceCircle& referenceCircle() const { return m_referenceCircle; }
    const QSet<SerialNumber>& nodraIdentifiers() const { return m_nodraIdentifiers; }

    // Gives the map a marker per known speaker record; the coalescer calls it.
    void updateNodras();

private:
    void setRoom(const std::optional<Storage::Room>& room);
    void setNodraIdentifiers(QSet<SerialNumber> identifiers);
    void setReferenceCircle(const NodraGeometry::PhysicalReferenceCircle& circle);
    void setNodra(const SerialNumber& identifier, const std::optional<Storage::Nodra>& nodra);
    void storeSelectionFromMap(const std::optional<SerialNumber>& identifier);

    std::shared_ptr<Account> m_account;
    Storage::Room::Identifier m_roomIdentifier;
    RoomBackgroundView* m_backgroundView;
    RoomMapView* m_roomMapView;
    Core::Published<QString> m_fullTitle;
    Core::Subscription m_roomNameSubscription;
    Core::Published<bool> m_isConnected{false};
    Core::Subscription m_isConnectedSubscription;
    std::optional<SerialNumber> m_selectedNodraIdentifier;
    Core::Published<std::optional<SerialNumber>> m_selectedNodraPublished{std::nullopt};
    Core::Subscription m_roomMapSelectedNodraSubscription;
    std::optional<Storage::Room> m_room;
    NodraGeometry::PhysicalReferenceCircle m_referenceCircle = NodraGeometry::PhysicalReferenceCircle::unit();
    QSet<SerialNumber> m_nodraIdentifiers;
    QHash<SerialNumber, Storage::Nodra> m_nodras;
    std::vector<Core::Subscription> m_nodraSubscriptions;
    std::unique_ptr<OncePerRunLoop> m_nodraUpdater;
};
