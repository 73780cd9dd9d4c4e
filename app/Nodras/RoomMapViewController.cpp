/*
 * Drives the room map from stored data by following the room's record, each of its speakers'
 * records and the room session's connection state. Record changes only request an update; a
 * once-per-turn coalescer then rebuilds every marker from the cached records, the reference circle
 * and each speaker's session. Selection flows through the map: requests go to the map, whose
 * publisher stores and republishes them here.
 */
#include "Nodras/RoomMapViewController.h"

#include "Nodras/OncePerRunLoop.h"
#include "Nodras/RoomBackgroundView.h"
#include "Nodras/RoomMapView.h"

#include "Core/Constants.h"
#include "Geometry/InterfacePosition.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Storage/AccountStorage.h"
#include "logging/LoggingManager.h"

#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QVBoxLayout>

namespace {

const Logging::Logger& logger()
{
    // Made on first use and kept for the rest of the process.
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".RoomMapViewController"));
    return instance;
}

// ["A", "B"]
QString serialList(const QList<Storage::Nodra::SerialNumber>& serials)
{
    QStringList quoted;
    quoted.reserve(serials.size());
    for (const auto& serial : serials)
        quoted.append(QLatin1Char('"') + serial.rawValue() + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

RoomMapViewController::RoomMapViewController(std::shared_ptr<Account> account,
                                             Storage::Room::Identifier roomIdentifier, QWidget* parent)
    : ContentViewController(parent),
      m_account(std::move(account)),
      m_roomIdentifier(std::move(roomIdentifier)),
      m_backgroundView(new RoomBackgroundView(this)),
      m_roomMapView(new RoomMapView(m_backgroundView))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_backgroundView);

    // Made before the subscriptions: their first deliveries come at once and must
    // find the coalescer, or the map would stay empty until the model next publishes.
    const QPointer<RoomMapViewController> self(this);
    m_nodraUpdater = std::make_unique<OncePerRunLoop>(QThread::currentThread(), [self] {
        if (self)
            self->updateNodras();
    });

    const auto& session = m_account->userSession();
    m_roomNameSubscription = session->accountStorage()->rooms()->publisher(m_roomIdentifier).sink(
        [self](const std::optional<Storage::Room>& room) {
            if (self)
                self->setRoom(room);
        });
    m_isConnectedSubscription = session->roomSessions()->session(m_roomIdentifier)->isConnectedPublisher().sink(
        [self](const bool& isConnected) {
            if (self)
                self->m_isConnected.set(isConnected);
        });
    // Clicks on the map and requests from setSelectedNodraIdentifier both arrive here.
    m_roomMapSelectedNodraSubscription = m_roomMapView->selectedNodraIdentifierPublisher().sink(
        [self](const std::optional<SerialNumber>& identifier) {
            if (self)
                self->storeSelectionFromMap(identifier);
        });
}

RoomMapViewController::~RoomMapViewController() = default;

void RoomMapViewController::setRoom(const std::optional<Storage::Room>& room)
{
    // An equal record changes nothing, so a repeated delivery neither republishes the title nor
    // resubscribes the speakers.
    if (room == m_room)
        return;
    m_room = room;
    // Example: a room named Kitchen gives "Kitchen – Nodras"; once the room's record has gone, the
    // title is "Nodras".
    m_fullTitle.set(room ? room->name + QStringLiteral(" \u2013 Nodras") : QStringLiteral("Nodras"));
    setNodraIdentifiers(room ? room->nodraIdentifiers : QSet<SerialNumber>());
    // With no room, or a room without a reference circle, the unit circle is used.
    setReferenceCircle(room && room->referenceCircle ? *room->referenceCircle
                                                     : NodraGeometry::PhysicalReferenceCircle::unit());
}

void RoomMapViewController::setNodraIdentifiers(QSet<SerialNumber> identifiers)
{
    if (identifiers == m_nodraIdentifiers)
        return;
    m_nodraIdentifiers = std::move(identifiers);
    // Every speaker is resubscribed whenever the set changes, and each new subscription refills
    // that speaker's record through setNodra.
    m_nodraSubscriptions.clear();
    // A speaker that left the room leaves the map with its record.
    for (auto it = m_nodras.begin(); it != m_nodras.end();) {
        if (!m_nodraIdentifiers.contains(it.key()))
            it = m_nodras.erase(it);
        else
            ++it;
    }
    const QPointer<RoomMapViewController> self(this);
    const auto nodras = m_account->userSession()->accountStorage()->nodras();
    m_nodraSubscriptions.reserve(m_nodraIdentifiers.size());
    for (const SerialNumber& identifier : std::as_const(m_nodraIdentifiers)) {
        m_nodraSubscriptions.push_back(nodras->publisher(identifier).sink(
            [self, identifier](const std::optional<Storage::Nodra>& nodra) {
                if (self)
                    self->setNodra(identifier, nodra);
            }));
    }
    // Speakers removed above need a rebuild even if no record delivery follows.
    m_nodraUpdater->requestUpdate();
}

void RoomMapViewController::setReferenceCircle(const NodraGeometry::PhysicalReferenceCircle& circle)
{
    if (circle == m_referenceCircle)
        return;
    m_referenceCircle = circle;
    m_nodraUpdater->requestUpdate();
}

void RoomMapViewController::setNodra(const SerialNumber& identifier, const std::optional<Storage::Nodra>& nodra)
{
    // An absent record drops the speaker's marker at the next rebuild.
    if (nodra)
        m_nodras.insert(identifier, *nodra);
    else
        m_nodras.remove(identifier);
    m_nodraUpdater->requestUpdate();
}

void RoomMapViewController::updateNodras()
{
    // Runs at most once per event-loop turn, however many inputs changed during it.
    NLOG_DEBUG(logger(), QStringLiteral("Update using nodras: ") + serialList(m_nodras.keys()));
    const auto& vendor = m_account->userSession()->nodraSessions();
    RoomMapView::Nodras markers;
    markers.reserve(m_nodras.size());
    for (auto it = m_nodras.cbegin(); it != m_nodras.cend(); ++it) {
        // Each stored position is converted against the current reference circle into the map's
        // units, and each marker carries the vendor's session for that speaker.
        markers.insert(it.key(), RoomMapView::Nodra{NodraGeometry::InterfacePosition::from(it->position, m_referenceCircle),
                                                    vendor->session(it.key())});
    }
    // The map keeps the markers of speakers that are still present and recomputes every frame.
    m_roomMapView->setNodras(std::move(markers));
}

void RoomMapViewController::setSelectedNodraIdentifier(std::optional<SerialNumber> identifier)
{
    // Example: with X selected, a request for Y goes to the map, which publishes Y, and
    // storeSelectionFromMap then stores and publishes it. A second request for X skips the map and
    // republishes X here.
    if (identifier != m_selectedNodraIdentifier) {
        // The map publishes it back, and that stores and publishes it here.
        m_roomMapView->setSelectedNodraIdentifier(std::move(identifier));
        return;
    }
    m_selectedNodraPublished.set(std::move(identifier));
}

void RoomMapViewController::storeSelectionFromMap(const std::optional<SerialNumber>& identifier)
{
    // Stored before publishing, so the comparison in setSelectedNodraIdentifier sees the map's
    // latest value.
    m_selectedNodraIdentifier = identifier;
    m_selectedNodraPublished.set(identifier);
}
