#pragma once

#include "AccountRootViewController.h"
#include "ContentViewController.h"
#include "Core/Published.h"
#include "Core/Subscription.h"
#include "Storage/Room.h"
#include "ToolbarProviding.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class AccountTitleView;
class ConnectionTitleView;
class ContentHostingViewController;
class QSplitter;
class SpacesTitleView;
class ToolbarItem;

// What fills every account window: the room switcher, the connection indicator and
// the account menu for the window's toolbar, and the chosen room's content. It follows
// the account's set of rooms; whenever that set changes every room gets new content,
// made when the room is first chosen and kept while the set stays. Holds its account.
class RootViewController : public AccountRootViewController, public ToolbarProviding {
    Q_OBJECT
public:
    // The content of one room (a NodrasViewController unless replaced).
    using RoomContentFactory = std::function<std::shared_ptr<ContentViewController>(
        const std::shared_ptr<Account>& account, const Storage::Room::Identifier& roomIdentifier)>;

    static const QString spacesTitleIdentifier;
    static const QString connectionTitleIdentifier;
    static const QString signOutTitleIdentifier;

    explicit RootViewController(const std::shared_ptr<Account>& account, QWidget* parent = nullptr);
    ~RootViewController() override;

    static void setRoomContentFactory(RoomContentFactory factory);
    static RoomContentFactory roomContentFactory();

    const std::shared_ptr<Account>& account() const { return m_account; }
    SpacesTitleView* toolbarSpacesView() const { return m_toolbarSpacesView; }
    ConnectionTitleView* toolbarConnectionView() const { return m_toolbarConnectionView; }
    AccountTitleView* toolbarAccountView() const { return m_toolbarAccountView; }
    QSplitter* splitViewController() const { return m_splitViewController; }
    ContentHostingViewController* contentHostingViewController() const { return m_contentHostingViewController; }
    const QSet<Storage::Room::Identifier>& roomIdentifiers() const { return m_roomIdentifiers; }

    // ToolbarProviding
    QHash<QString, ToolbarItem*> toolbarItems() const override { return m_toolbarItems; }
    Core::Publisher<QStringList> defaultToolbarItemIdentifiersPublisher() const override
    {
        return m_defaultToolbarItemIdentifiers.publisher();
    }

    // New content for every room of roomIdentifiers (made on first choice), offered by
    // the switcher under the room's name; rooms that share a name show their place's
    // name too.
    void updateRooms();
    // Closes the account's windows and signs the account out.
    void signOut();

private:
    std::shared_ptr<Account> m_account;
    SpacesTitleView* m_toolbarSpacesView;
    ConnectionTitleView* m_toolbarConnectionView;
    AccountTitleView* m_toolbarAccountView;
    QSplitter* m_splitViewController;
    ContentHostingViewController* m_contentHostingViewController;
    QSet<Storage::Room::Identifier> m_roomIdentifiers;
    QHash<QString, ToolbarItem*> m_toolbarItems;
    Core::Published<QStringList> m_defaultToolbarItemIdentifiers;
    Core::SubscriptionSet m_subscriptions;
};
