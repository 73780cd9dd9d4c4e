#pragma once

#include "ContentViewController.h"
#include "Core/Published.h"
#include "Core/Subscription.h"
#include "SourceTitlePublishing.h"
#include "Sources/ChannelPreset.h"
#include "Storage/Room.h"
#include "Storage/SourceInstance.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class Account;
class QAction;
class QProgressBar;
class QToolButton;
class SourceStackViewController;
class UserSession;

// The audio-sources pane of one room: the room's connected USB audio sources, one row
// each, and the channels pop-up. Choosing a channel format there shows it at once
// through an overlay on the account model and tells every speaker of the room how many
// channels its two USB audio inputs carry; while that runs the pop-up is disabled and
// a progress indicator runs. The first failed request (an error answer, a transport
// failure, or no answer within the request bound) ends the change: the overlay goes,
// the pop-up shows the stored format again and is enabled. Failures are logged only.
// Made in code for an account and a room. Main thread only.
class SourcesViewController : public ContentViewController, public SourceTitlePublishing {
    Q_OBJECT
public:
    using SourceInstances = QHash<Storage::SourceInstance::Identifier, Storage::SourceInstance>;

    static const QString emptyListText;

    SourcesViewController(std::shared_ptr<Account> account, Storage::Room::Identifier roomIdentifier,
                          QWidget* parent = nullptr);
    ~SourcesViewController() override;

    const std::shared_ptr<UserSession>& userSession() const { return m_userSession; }
    const Storage::Room::Identifier& roomIdentifier() const { return m_roomIdentifier; }
    SourceStackViewController* sourceStackViewController() const { return m_sourceStackViewController; }

    // The room's name; empty while the room is unknown.
    QString fullTitle() const { return m_fullTitle.value(); }
    bool isConnected() const { return m_isConnected.value(); }
    Core::Publisher<QString> fullTitlePublisher() const override { return m_fullTitle.publisher(); }
    Core::Publisher<bool> isConnectedPublisher() const override { return m_isConnected.publisher(); }

    bool isUpdatingMenu() const { return m_isUpdatingMenu; }
    bool isAdjustingChannels() const { return m_isAdjustingChannels.value(); }
    Core::Publisher<bool> isAdjustingChannelsPublisher() const { return m_isAdjustingChannels.publisher(); }
    // The room's USB source instances, connected or not.
    const SourceInstances& sourceInstances() const { return m_sourceInstances; }
    // The connected ones, in ascending order of their source identifiers.
    const QList<Storage::SourceInstance::Identifier>& connectedSourceIdentifiers() const
    {
        return m_connectedSourceIdentifiers;
    }

    QToolButton* channelsPopUpButton() const { return m_channelsPopUpButton; }
    QProgressBar* channelsProgressIndicator() const { return m_channelsProgressIndicator; }
    QWidget* sourceStackContainerView() const { return m_sourceStackContainerView; }
    // The format the pop-up shows as chosen, if any.
    std::optional<ChannelPreset> selectedPreset() const { return m_selectedPreset; }

    // How long each speaker request may take, in seconds: the wait for a connection to
    // the speaker, and again the wait for its answer. 30 seconds unless changed.
    double requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(double seconds) { m_requestTimeout = seconds; }

    // The action of every format item of the pop-up: applies the item's format.
    void changeChannels(QAction* sender);
    // Applies the format to the room's speakers; never throws.
    QCoro::Task<void> updateChannels(ChannelPreset preset);
    // Rebuilds the pop-up for the current source instances.
    void updateChannelsMenu();

private:
    void setUpSubscriptions();
    void setSourceInstances(SourceInstances sourceInstances);
    void setUpdatingMenu(bool isUpdatingMenu);
    void schedulePopUpEnabled();
    void selectPreset(const std::optional<ChannelPreset>& preset);
    QAction* makePresetAction(const ChannelPreset& preset, QObject* parent);

    std::shared_ptr<UserSession> m_userSession;
    Storage::Room::Identifier m_roomIdentifier;
    SourceStackViewController* m_sourceStackViewController;
    std::optional<QString> m_roomName;
    Core::Published<QString> m_fullTitle;
    Core::Published<bool> m_isConnected { false };
    bool m_isUpdatingMenu = false;
    Core::Published<bool> m_isAdjustingChannels { false };
    SourceInstances m_sourceInstances;
    QList<Storage::SourceInstance::Identifier> m_connectedSourceIdentifiers;
    std::optional<ChannelPreset> m_selectedPreset;
    double m_requestTimeout;
    QToolButton* m_channelsPopUpButton;
    QProgressBar* m_channelsProgressIndicator;
    QWidget* m_sourceStackContainerView;
    Core::SubscriptionSet m_cancellables;
};
