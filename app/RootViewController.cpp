/*
 * Builds an account window's root. The constructor sends the room switcher's selection to both the
 * content host and the connection view, and it follows the identifier set of the room storage.
 * When that set changes, updateRooms rebuilds the switcher's entries from the room and place
 * records. Room content comes from one process-wide factory. It makes a NodrasViewController by
 * default, and setRoomContentFactory can replace it for every later room choice.
 */
#include "RootViewController.h"

#include "AccountTitleView.h"
#include "ConnectionTitleView.h"
#include "ContentHostingViewController.h"
#include "Nodras/NodrasViewController.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "SpacesTitleView.h"
#include "Storage/AccountStorage.h"
#include "Toolbar/ToolbarItem.h"

#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// A function-local static, so the factory is made on first use and every RootViewController shares
// it; setRoomContentFactory assigns through the returned reference.
RootViewController::RoomContentFactory& contentFactory()
{
    static RootViewController::RoomContentFactory factory =
        [](const std::shared_ptr<Account>& account, const Storage::Room::Identifier& roomIdentifier) {
            return std::static_pointer_cast<ContentViewController>(
                makeContent<NodrasViewController>(account, roomIdentifier));
        };
    return factory;
}

} // namespace

const QString RootViewController::spacesTitleIdentifier = QStringLiteral("spaces-title");
const QString RootViewController::connectionTitleIdentifier = QStringLiteral("connection-title");
const QString RootViewController::signOutTitleIdentifier = QStringLiteral("signout-title");

void RootViewController::setRoomContentFactory(RoomContentFactory factory)
{
    contentFactory() = std::move(factory);
}

RootViewController::RoomContentFactory RootViewController::roomContentFactory()
{
    return contentFactory();
}

RootViewController::RootViewController(const std::shared_ptr<Account>& account, QWidget* parent)
    : AccountRootViewController(parent), m_account(account), m_toolbarSpacesView(new SpacesTitleView),
      m_toolbarConnectionView(new ConnectionTitleView), m_toolbarAccountView(new AccountTitleView(account)),
      m_splitViewController(new QSplitter(this)), m_contentHostingViewController(new ContentHostingViewController)
{
    m_splitViewController->setObjectName(QStringLiteral("splitView"));
    m_contentHostingViewController->setObjectName(QStringLiteral("contentHost"));

    // The sinks capture QPointers rather than raw pointers, so a call that comes after the widget
    // is destroyed sees null and does nothing.
    const QPointer<ContentHostingViewController> host(m_contentHostingViewController);
    m_subscriptions.insert(m_toolbarSpacesView->selectedItemPublisher().sink(
        [host](const std::shared_ptr<ContentViewController>& item) {
            if (host)
                host->setContentViewController(item);
        }));
    const QPointer<ConnectionTitleView> connection(m_toolbarConnectionView);
    // Both sinks subscribe to the same publisher, so each selection reaches both the content host
    // and the connection view.
    m_subscriptions.insert(m_toolbarSpacesView->selectedItemPublisher().sink(
        [connection](const std::shared_ptr<ContentViewController>& item) {
            if (connection)
                connection->setSelectedItem(item);
        }));

    m_splitViewController->addWidget(m_contentHostingViewController);
    m_splitViewController->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitViewController);

    const QPointer<RootViewController> self(this);
    m_subscriptions.insert(m_account->userSession()->accountStorage()->rooms()->identifiersPublisher().sink(
        [self](const QSet<Storage::Room::Identifier>& identifiers) {
            if (!self)
                return;
            // Only a changed set triggers updateRooms; publishing an equal set again, such as the
            // same two identifiers, leaves the switcher's spaces untouched.
            const auto previous = std::exchange(self->m_roomIdentifiers, identifiers);
            if (previous != identifiers)
                self->updateRooms();
        }));

    // The items own their views; they lend them to the toolbar that shows them.
    m_toolbarItems.insert(spacesTitleIdentifier, new ToolbarItem(spacesTitleIdentifier, m_toolbarSpacesView, this));
    m_toolbarItems.insert(connectionTitleIdentifier,
                          new ToolbarItem(connectionTitleIdentifier, m_toolbarConnectionView, this));
    m_toolbarItems.insert(signOutTitleIdentifier, new ToolbarItem(signOutTitleIdentifier, m_toolbarAccountView, this));
    m_defaultToolbarItemIdentifiers.set({spacesTitleIdentifier, ToolbarItem::space, connectionTitleIdentifier,
                                         ToolbarItem::space, signOutTitleIdentifier});
}

RootViewController::~RootViewController()
{
    // Subscriptions are cleared first, so no sink stays subscribed while the rest of the
    // controller is destroyed.
    m_subscriptions.clear();
}

void RootViewController::updateRooms()
{
    const auto& storage = m_account->userSession()->accountStorage();
    const auto rooms = storage->rooms()->elements();
    const auto places = storage->places()->elements();

    // Counts each name only among rooms that still have a record, so an identifier without a
    // record neither appears nor makes another room's name look shared.
    QHash<QString, int> nameCounts;
    QList<Storage::Room> present;
    for (const auto& identifier : std::as_const(m_roomIdentifiers)) {
        const auto room = rooms.constFind(identifier);
        if (room == rooms.cend())
            continue;
        present.append(*room);
        ++nameCounts[room->name];
    }

    QList<SpacesTitleView::Space> spaces;
    for (const Storage::Room& room : std::as_const(present)) {
        QString title = room.name;
        // For example, two rooms named "Kitchen" in places "Home" and "Office" become "Kitchen
        // (Home)" and "Kitchen (Office)". A shared name whose place has no record stays bare.
        if (nameCounts.value(room.name) > 1) {
            const auto place = places.constFind(room.placeIdentifier);
            if (place != places.cend())
                title += QStringLiteral(" (%1)").arg(place->name);
        }
        // Made when the room is first chosen: building every room up front made a
        // large account's window wait for all of them.
        auto make = [account = std::weak_ptr<Account>(m_account), identifier = room.identifier()] {
            const auto owner = account.lock();
            return owner ? contentFactory()(owner, identifier) : nullptr;
        };
        // Entries follow the iteration order of the identifier set; the third field is left null
        // and make supplies the content on demand.
        spaces.append({room.identifier().rawValue(), title, nullptr, std::move(make)});
    }
    m_toolbarSpacesView->setSpaces(std::move(spaces));
}

void RootViewController::signOut()
{
    m_account->signOut();
}
