/*
 * Builds one room's sources pane, keeps it in step with the account model, and sends channel-count
 * changes to the room's speakers. Storage subscriptions feed in the room name, the connection
 * state and the room's USB source instances. setSourceInstances derives the connected list for the
 * row stack and rebuilds the channels menu when the instances' layout text changes. A menu item's
 * trigger reaches changeChannels, which runs updateChannels detached. That call lays an overlay
 * over the snapshot so the new layout shows at once, raises m_isAdjustingChannels, and awaits
 * runGroup over two requests per speaker. The pop-up's enabled state is recomputed a turn later
 * through schedulePopUpEnabled.
 */
#include "Sources/SourcesViewController.h"

#include "Core/Constants.h"
#include "Core/DetachedTask.h"
#include "Core/Error.h"
#include "Core/MainThread.h"
#include "JSON-RPC/JSONRPCHandler.h"
#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "Sources/SourceInstancesByRoom.h"
#include "Sources/SourceStackViewController.h"
#include "Sources/SourceTypeBackgroundView.h"
#include "Storage/AccountStorage.h"
#include "logging/LoggingManager.h"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QSet>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

const Logging::Logger& logger()
{
    // The logger is built on first use and then shared by every later call.
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QStringLiteral(".SourcesViewController"));
    return instance;
}

// Keys the pane's channel-format overlay: one per room at a time.
struct SourceInstancesKey {
    Storage::Room::Identifier spaceIdentifier;

    // Two keys are equal exactly when their room identifiers are, which matches the hash below
    // that uses only that field.
    friend bool operator==(const SourceInstancesKey&, const SourceInstancesKey&) = default;
    friend size_t qHash(const SourceInstancesKey& key, size_t seed = 0) noexcept
    {
        return qHash(key.spaceIdentifier, seed);
    }
};

// The params of the channel-count requests: {"num_channels": <count>}.
struct ChannelParameters {
    qint64 channelCount = 0;

    JSON::Value toJSON() const { return JSON::Value { { "num_channels", channelCount } }; }
};

// Each speaker gets one call of each method, so a room with N speakers sends 2N requests.
const QString usbHostMethod = QStringLiteral("nodra_set_usbhostsource_num_channels");
const QString usbGadgetMethod = QStringLiteral("nodra_set_usbgadgetsource_num_channels");

bool isUSBSource(const Storage::SourceInstance& instance)
{
    // Only these two source types are kept by the snapshot filter and rewritten by the overlay.
    // Instances of any other type are ignored here.
    return instance.type == Storage::SourceInstance::SourceType::usbhost
        || instance.type == Storage::SourceInstance::SourceType::usbgadget;
}

// One layout text of the instances: that of the first in source-identifier order (the
// instances of one room normally share one); none when there are none.
std::optional<QString> channelLayout(const SourcesViewController::SourceInstances& instances)
{
    const Storage::SourceInstance* first = nullptr;
    for (const Storage::SourceInstance& instance : instances) {
        // The instance with the smallest source identifier wins, whatever the hash's iteration
        // order is. For example, with identifiers b and a, the instance with a supplies the
        // layout.
        if (!first || instance.identifier().sourceIdentifier < first->identifier().sourceIdentifier)
            first = &instance;
    }
    return first ? std::optional<QString>(first->channelLayout) : std::nullopt;
}

QString channelCountText(qint64 count)
{
    // For example, 1 gives "1 Channel" while 0 and 2 give "0 Channels" and "2 Channels".
    return QString::number(count) + (count == 1 ? QStringLiteral(" Channel") : QStringLiteral(" Channels"));
}

// The image of a preset from the application's images, when it has one.
QIcon presetIcon(const ChannelPreset& preset)
{
    const auto name = ChannelPreset::presetImageName(preset.count);
    // A preset with no image name gets a null icon. Callers then add no image label and set no
    // action icon.
    if (!name)
        return {};
    const QString path = QStringLiteral(":/images/%1.png").arg(*name);
    // A name whose resource file does not exist also yields a null icon rather than an empty
    // image.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

// A two-line menu item: the preset's title over its channel count in smaller, dimmer
// type. Clicking it chooses the item and closes the menus it sits in.
class PresetItemWidget final : public QWidget {
public:
    PresetItemWidget(QAction* action, const ChannelPreset& preset, const QIcon& icon, QWidget* parent)
        : QWidget(parent), m_action(action)
    {
        // Mouse tracking lets hover reach enterEvent and leaveEvent, and the background is filled
        // so the highlight role change below shows.
        setMouseTracking(true);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Window);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 3, 12, 3);
        auto* check = new QLabel(this);
        check->setFixedWidth(14);
        check->setText(action->isChecked() ? QStringLiteral("\u2713") : QString());
        // The connection keeps the check mark in step when selectPreset later calls setChecked. It
        // lives only as long as the check label, because the label is the connection's context.
        QObject::connect(action, &QAction::changed, check,
                         [check, action] { check->setText(action->isChecked() ? QStringLiteral("\u2713") : QString()); });
        layout->addWidget(check);
        if (!icon.isNull()) {
            auto* image = new QLabel(this);
            image->setPixmap(icon.pixmap(24, 24));
            layout->addWidget(image);
        }
        // Two plain labels: a rich-text label carries a text document of its own, and
        // every room's pane holds a menu of these.
        auto* lines = new QVBoxLayout;
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(0);
        auto* title = new QLabel(preset.title, this);
        title->setTextFormat(Qt::PlainText);
        QFont titleFont = title->font();
        titleFont.setPointSizeF(13);
        title->setFont(titleFont);
        auto* count = new QLabel(channelCountText(preset.count), this);
        count->setTextFormat(Qt::PlainText);
        QFont countFont = count->font();
        countFont.setPointSizeF(10);
        count->setFont(countFont);
        QPalette countPalette = count->palette();
        // The colour is read from this item's own palette, so the count line follows the same
        // placeholder colour as the rest of the pane.
        countPalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
        count->setPalette(countPalette);
        lines->addWidget(title);
        lines->addWidget(count);
        layout->addLayout(lines, 1);
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        // Swapping the background role on enter and leave draws the hover highlight, since the
        // widget fills its background itself.
        setBackgroundRole(QPalette::Highlight);
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        setBackgroundRole(QPalette::Window);
        QWidget::leaveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the item, after dragging off it, chooses nothing, just as a
        // right-button release does.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // The action is held in a QPointer because closing the menus may delete it. In that case
        // the trigger is skipped.
        const QPointer<QAction> action(m_action);
        // Every menu up the parent chain is closed, so choosing from "More Formats" also closes
        // the top menu.
        for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* menu = qobject_cast<QMenu*>(ancestor))
                menu->close();
        }
        if (action)
            action->trigger();
    }

private:
    QAction* m_action;
};

// Runs every request at once and ends with the first failure, dropping the outcomes
// still to come, or once all have succeeded (at once when there are none).
using Request = std::function<void(Core::Completion<void>)>;

QCoro::Task<void> runGroup(QList<Request> requests)
{
    // The request list moves into this callback, and awaitCallbackPromptly is what invokes it.
    std::function<void(Core::Completion<void>)> start = [requests = std::move(requests)](
                                                            Core::Completion<void> completion) {
        // With no requests, such as a room with no speakers, the group succeeds straight away.
        if (requests.isEmpty()) {
            completion(Core::Result<void>::success());
            return;
        }
        struct Group {
            qsizetype remaining;
            bool ended = false;
            Core::Completion<void> completion;
        };
        // The state is shared by every request's callback and lives until the last of those
        // callbacks is released. remaining starts at the request count, for example 4 for two
        // speakers.
        auto group = std::make_shared<Group>(Group { requests.size(), false, std::move(completion) });
        for (const Request& request : requests) {
            request([group](Core::Result<void> outcome) {
                if (group->ended)
                    return;
                // A failure ends the group at once. Otherwise each success counts down, and the
                // fourth of four successes ends it. Once ended is set, later outcomes are ignored.
                if (!outcome.isSuccess() || --group->remaining == 0) {
                    group->ended = true;
                    // Exchanging the completion out empties the stored one, so it can be called at
                    // most once. This also releases whatever it captured.
                    std::exchange(group->completion, {})(std::move(outcome));
                }
            });
        }
    };
    // A failed outcome comes back out of this await and reaches the catch in updateChannels.
    co_await Core::awaitCallbackPromptly<void>(std::move(start));
}

} // namespace

const QString SourcesViewController::emptyListText =
    QStringLiteral("Connect your Mac or audio\n interface to your Nodra with\n a USB-C cable.");

SourcesViewController::SourcesViewController(std::shared_ptr<Account> account, Storage::Room::Identifier roomIdentifier,
                                             QWidget* parent)
    : ContentViewController(parent), m_userSession(account->userSession()),
      m_roomIdentifier(std::move(roomIdentifier)),
      m_sourceStackViewController(new SourceStackViewController(m_userSession)), m_requestTimeout(NodraSession::callTimeout),
      m_channelsPopUpButton(new QToolButton(this)), m_channelsProgressIndicator(new QProgressBar(this)),
      m_sourceStackContainerView(new QWidget(this))
{
    m_sourceStackViewController->emptyListLabel()->setText(emptyListText);
    // The object name joins the room's raw identifier and a fixed suffix, so each room's pane gets
    // its own name.
    setObjectName(m_roomIdentifier.rawValue() + QStringLiteral("/usbSources"));

    m_channelsPopUpButton->setObjectName(QStringLiteral("channelsPopUpButton"));
    m_channelsPopUpButton->setPopupMode(QToolButton::InstantPopup);
    m_channelsPopUpButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The pop-up starts disabled. Only schedulePopUpEnabled turns it on, once there is a connected
    // source.
    m_channelsPopUpButton->setEnabled(false);
    m_channelsProgressIndicator->setObjectName(QStringLiteral("channelsProgressIndicator"));
    // A range of 0 to 0 makes the bar run as a busy indicator with no fixed progress.
    m_channelsProgressIndicator->setRange(0, 0);
    m_channelsProgressIndicator->setTextVisible(false);
    m_channelsProgressIndicator->setMaximumWidth(60);
    m_channelsProgressIndicator->hide();
    m_sourceStackContainerView->setObjectName(QStringLiteral("sourceStackContainerView"));

    auto* title = new QLabel(QStringLiteral("Sources"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    // The heading of the pane's source type and its controls.
    auto* typeArea = new SourceTypeBackgroundView(this);
    typeArea->setObjectName(QStringLiteral("sourceTypeBackgroundView"));
    auto* header = new QHBoxLayout(typeArea);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_channelsProgressIndicator);
    header->addWidget(m_channelsPopUpButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(typeArea);
    // The stretch factor 1 gives the row container all of the pane's spare height, so the header
    // keeps its natural size.
    layout->addWidget(m_sourceStackContainerView, 1);

    auto* containerLayout = new QVBoxLayout(m_sourceStackContainerView);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->addWidget(m_sourceStackViewController);

    setUpSubscriptions();
    // The first menu is built from whatever instances the subscriptions have delivered so far.
    // From then on, setSourceInstances rebuilds it when the layout text changes.
    updateChannelsMenu();
}

SourcesViewController::~SourcesViewController() = default;

void SourcesViewController::setUpSubscriptions()
{
    // Each sink captures a QPointer and returns early once the pane is gone, in case a publication
    // arrives during or after destruction.
    const QPointer<SourcesViewController> self(this);
    const auto& storage = m_userSession->accountStorage();
    m_cancellables.insert(storage->rooms()->publisher(m_roomIdentifier).sink(
        [self](const std::optional<Storage::Room>& room) {
            if (!self)
                return;
            // An unknown room clears the stored name and publishes an empty title.
            self->m_roomName = room ? std::optional<QString>(room->name) : std::nullopt;
            self->m_fullTitle.set(self->m_roomName.value_or(QString()));
        }));
    m_cancellables.insert(m_userSession->roomSessions()->session(m_roomIdentifier)->isConnectedPublisher().sink(
        [self](const bool& isConnected) {
            if (self)
                self->m_isConnected.set(isConnected);
        }));
    // Only this room's sources are looked at: the account's are grouped by room once
    // per publication for all panes, so a change in another room costs a look-up here.
    m_cancellables.insert(storage->snapshotPublisher().sink(
        [self, index = SourceInstancesByRoom::of(storage),
         roomIdentifier = m_roomIdentifier](const Storage::AccountStorage::Snapshot& snapshot) {
            if (!self)
                return;
            // The by-room index is created once, when this subscription is set up, and each
            // snapshot is then looked up for this room only.
            SourceInstances instances = index->sourceInstances(snapshot.sourceInstances, roomIdentifier);
            // Non-USB instances are removed before comparison, so a change only to them leaves the
            // stored instances equal and stops at the early return.
            instances.removeIf([](SourceInstances::iterator entry) { return !isUSBSource(entry.value()); });
            self->setSourceInstances(std::move(instances));
        }));
    m_cancellables.insert(m_isAdjustingChannels.publisher().sink([self](const bool& isAdjustingChannels) {
        if (!self)
            return;
        // The flag is passed to the stack before any later empty list arrives, so an
        // overlay-driven gap in sources does not flash the hint.
        self->m_sourceStackViewController->setAdjustingChannels(isAdjustingChannels);
        self->m_channelsProgressIndicator->setVisible(isAdjustingChannels);
        self->schedulePopUpEnabled();
    }));
}

void SourcesViewController::setSourceInstances(SourceInstances sourceInstances)
{
    // An identical set of instances changes nothing: no menu rebuild, no new row list, and no
    // enablement post.
    if (sourceInstances == m_sourceInstances)
        return;
    const SourceInstances previous = std::exchange(m_sourceInstances, std::move(sourceInstances));

    if (const auto layout = channelLayout(m_sourceInstances)) {
        // The menu is rebuilt only when both the old and new instances have a layout and the texts
        // differ. For example, going from layout A to B rebuilds it, while going from no instances
        // to A, or from A to none, leaves the menu as it is.
        if (const auto previousLayout = channelLayout(previous); previousLayout && *previousLayout != *layout)
            updateChannelsMenu();
    }

    QList<Storage::SourceInstance::Identifier> connected;
    for (const Storage::SourceInstance& instance : std::as_const(m_sourceInstances)) {
        // Every state other than disconnected counts as connected and gets a row.
        if (instance.state != Storage::SourceInstance::State::disconnected)
            connected.append(instance.identifier());
    }
    // Sorting by the raw source identifier text fixes the row order, independent of hash
    // iteration. For example, a sorts before b.
    std::sort(connected.begin(), connected.end(), [](const auto& a, const auto& b) {
        return a.sourceIdentifier.rawValue() < b.sourceIdentifier.rawValue();
    });
    m_connectedSourceIdentifiers = connected;
    schedulePopUpEnabled();

    QStringList names;
    for (const auto& identifier : std::as_const(m_connectedSourceIdentifiers))
        names.append(identifier.sourceIdentifier.rawValue());
    NLOG_DEBUG(logger(), QStringLiteral("Connected: [%1]").arg(names.join(QStringLiteral(", "))));
    // The stack compares the list itself, so an unchanged connected list creates and moves no
    // rows.
    m_sourceStackViewController->setSourceIdentifiers(m_connectedSourceIdentifiers);
}

void SourcesViewController::setUpdatingMenu(bool isUpdatingMenu)
{
    m_isUpdatingMenu = isUpdatingMenu;
    schedulePopUpEnabled();
}

void SourcesViewController::schedulePopUpEnabled()
{
    // Follows the state a turn later (read then: a published value is stored only
    // after its subscribers have been told).
    const QPointer<SourcesViewController> self(this);
    Core::MainThread::post([self] {
        if (self)
            self->m_channelsPopUpButton->setEnabled(!self->m_connectedSourceIdentifiers.isEmpty()
                                                    && !self->m_isUpdatingMenu && !self->m_isAdjustingChannels.value());
    });
}

void SourcesViewController::updateChannelsMenu()
{
    // The layout is read before the rebuild, so the new menu's presets and its checked item both
    // follow the current instances.
    const auto layout = channelLayout(m_sourceInstances);
    setUpdatingMenu(true);

    QMenu* previousMenu = m_channelsPopUpButton->menu();
    auto* menu = new QMenu(m_channelsPopUpButton);
    menu->setObjectName(QStringLiteral("channelsMenu"));
    // ChannelPreset supplies which presets appear on top and which go under "More Formats", both
    // from the current layout.
    for (const ChannelPreset& preset : ChannelPreset::presetsForMenu(layout))
        menu->addAction(makePresetAction(preset, menu));

    auto* moreMenu = new QMenu(QStringLiteral("More Formats"), menu);
    moreMenu->setObjectName(QStringLiteral("moreFormatsMenu"));
    moreMenu->setMinimumWidth(202);
    for (const ChannelPreset& preset : ChannelPreset::morePresets(layout))
        moreMenu->addAction(makePresetAction(preset, moreMenu));
    menu->addMenu(moreMenu);

    m_channelsPopUpButton->setMenu(menu);
    // The old menu is removed with deleteLater rather than at once, so any event still being
    // delivered to it finishes first.
    if (previousMenu)
        previousMenu->deleteLater();

    std::optional<ChannelPreset> selected;
    if (layout) {
        // Only top-level items are searched. The submenu's own action carries no preset data and
        // is skipped, so a layout that matches only a "More Formats" preset leaves nothing
        // selected and the button shows no title.
        for (QAction* action : menu->actions()) {
            const QVariant data = action->data();
            if (data.canConvert<ChannelPreset>() && data.value<ChannelPreset>().channelLayout == *layout) {
                selected = data.value<ChannelPreset>();
                break;
            }
        }
    }
    selectPreset(selected);
    setUpdatingMenu(false);
}

QAction* SourcesViewController::makePresetAction(const ChannelPreset& preset, QObject* parent)
{
    // The action is a QWidgetAction so the menu shows the two-line item widget, and it takes
    // ownership of that widget even though the widget is made without a parent.
    auto* action = new QWidgetAction(parent);
    // The plain form of the two lines the item shows.
    action->setText(preset.title + QLatin1Char('\n') + channelCountText(preset.count));
    // The preset travels in the action's data. changeChannels and selectPreset both read it back
    // from there.
    action->setData(QVariant::fromValue(preset));
    action->setCheckable(true);
    const QIcon icon = presetIcon(preset);
    if (!icon.isNull())
        action->setIcon(icon);
    action->setDefaultWidget(new PresetItemWidget(action, preset, icon, nullptr));
    const QPointer<QAction> sender(action);
    // The connection uses this pane as its context, so it drops when the pane is destroyed. The
    // QPointer skips a trigger from an action that is already gone.
    connect(action, &QAction::triggered, this, [this, sender] {
        if (sender)
            changeChannels(sender);
    });
    return action;
}

void SourcesViewController::selectPreset(const std::optional<ChannelPreset>& preset)
{
    m_selectedPreset = preset;
    // The lambda receives itself as a parameter so that it can recurse into submenus.
    const auto mark = [&](QMenu* menu, const auto& self) -> void {
        for (QAction* action : menu->actions()) {
            if (action->menu()) {
                self(action->menu(), self);
                continue;
            }
            const QVariant data = action->data();
            // Items are checked only in the top-level menu. For example, a preset whose layout
            // matches an item under "More Formats" leaves that item unchecked. A null preset
            // unchecks everything.
            action->setChecked(preset && data.canConvert<ChannelPreset>()
                               && data.value<ChannelPreset>().channelLayout == preset->channelLayout
                               && menu == m_channelsPopUpButton->menu());
        }
    };
    if (QMenu* menu = m_channelsPopUpButton->menu())
        mark(menu, mark);
    // With no preset, the button shows no text and no icon.
    m_channelsPopUpButton->setText(preset ? preset->title : QString());
    m_channelsPopUpButton->setIcon(preset ? presetIcon(*preset) : QIcon());
}

void SourcesViewController::changeChannels(QAction* sender)
{
    if (!sender)
        return;
    const QVariant data = sender->data();
    // Actions with no preset data, such as a submenu's action, start no change.
    if (!data.canConvert<ChannelPreset>())
        return;
    // The task runs without being awaited, and any exception that escapes it is only logged.
    Core::runDetached(updateChannels(data.value<ChannelPreset>()), [](std::exception_ptr error) {
        NLOG_ERROR(logger(), QStringLiteral("Error: ") + Core::describe(error));
    });
}

QCoro::Task<void> SourcesViewController::updateChannels(ChannelPreset preset)
{
    const auto storage = m_userSession->accountStorage();
    const auto room = (*storage->rooms())[m_roomIdentifier];
    // An unknown room starts nothing: no overlay and no change to the adjusting flag.
    if (!room)
        co_return;

    QList<Storage::Nodra::SerialNumber> serialNumbers = room->nodraIdentifiers.values();
    // Sorting fixes the order of the log line and of the requests sent.
    std::sort(serialNumbers.begin(), serialNumbers.end());
    QStringList serialTexts;
    for (const auto& serialNumber : serialNumbers)
        serialTexts.append(serialNumber.rawValue());
    NLOG_DEBUG(logger(), QStringLiteral("Send %1 %2 (%3) to [%4]")
                             .arg(preset.count)
                             .arg(preset.title, preset.channelLayout, serialTexts.join(QStringLiteral(", "))));

    // The overlay rewrites every USB instance of the room to the new layout in each snapshot. That
    // republishes the instances, so setSourceInstances sees a new layout text and rebuilds the
    // menu around the chosen preset before any speaker answers.
    const auto overlay = storage->addOverlay(
        SourceInstancesKey { m_roomIdentifier }, Storage::AccountStorage::Overlay::distantFuture(),
        [roomIdentifier = m_roomIdentifier, channelLayout = preset.channelLayout](
            Storage::AccountStorage::Snapshot& snapshot, Storage::AccountStorage::Overlay&) {
            for (Storage::SourceInstance& instance : snapshot.sourceInstances) {
                if (instance.identifier().roomIdentifier == roomIdentifier && isUSBSource(instance))
                    instance.channelLayout = channelLayout;
            }
        });
    // Setting this hides the pop-up, via schedulePopUpEnabled, and shows the progress bar through
    // the sink in setUpSubscriptions.
    m_isAdjustingChannels.set(true);

    // Each speaker's handler bounds the wait for a connection and the wait for the
    // answer alike, so a speaker that never answers fails the change in time.
    QList<Request> requests;
    // The same count is sent to both USB methods of every speaker.
    const ChannelParameters parameters { preset.count };
    for (const auto& serialNumber : std::as_const(serialNumbers)) {
        const auto handler = m_userSession->nodraSessions()->session(serialNumber)->rpcHandler(m_requestTimeout);
        for (const QString& method : { usbHostMethod, usbGadgetMethod }) {
            requests.append([handler, method, parameters](Core::Completion<void> completion) {
                handler->call(method, parameters, JSONRPC::resultType<QString>,
                              [completion = std::move(completion)](Core::Result<QString> result) {
                                  // An error answer becomes a failed outcome, which ends the group
                                  // at the first failure.
                                  if (!result.isSuccess()) {
                                      completion(Core::Result<void>::failure(result.error()));
                                      return;
                                  }
                                  // A successful answer's text is only logged.
                                  NLOG_DEBUG(logger(), QStringLiteral("Result: ") + std::move(result).take());
                                  completion(Core::Result<void>::success());
                              });
            });
        }
    }

    // After the await, only self is used, since the pane may have been destroyed while the
    // requests ran.
    const QPointer<SourcesViewController> self(this);
    try {
        co_await runGroup(std::move(requests));
    } catch (...) {
        NLOG_ERROR(logger(), QStringLiteral("Error: ") + Core::describe(std::current_exception()));
        // On failure the overlay is cancelled on the main thread, so the stored layout shows again
        // and the menu rebuilds to it.
        Core::MainThread::post([overlay] { overlay->cancel(); });
    }
    NLOG_DEBUG(logger(), QStringLiteral("All requests complete"));
    // The flag is cleared after success or failure alike, which re-enables the pop-up a turn
    // later.
    if (self)
        self->m_isAdjustingChannels.set(false);
}
