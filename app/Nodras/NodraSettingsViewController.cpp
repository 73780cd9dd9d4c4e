/*
 * Shows one speaker's settings: its serial number, software version and IP address from the
 * account's stored record, a height layer switch, and Ping and Restart buttons. setAccount must be
 * called before the controls act. It subscribes to the record, which feeds setRecord, and to the
 * speaker session's connection state, which enables the buttons, and it stores that session. Ping
 * goes through a NodraPinger made on first use. Restart and height layer changes run as detached
 * RPC coroutines whose failures are only logged.
 */
#include "Nodras/NodraSettingsViewController.h"

#include "Nodras/NodraPinger.h"

#include "Core/Constants.h"
#include "Core/DetachedTask.h"
#include "Core/Error.h"
#include "DBus/Interface.h"
#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Shared/Accounts/Account.h"
#include "SoftwareVersion/NodraSoftwareVersion.h"
#include "Storage/AccountStorage.h"
#include "logging/LoggingManager.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraSettingsViewController"));
    return instance;
}

// Makes a failure handler that logs the given prefix, followed by the exception's description, at
// error level.
std::function<void(std::exception_ptr)> loggingFailure(QString what)
{
    return [what = std::move(what)](std::exception_ptr failure) {
        NLOG_ERROR(logger(), what + Core::describe(failure));
    };
}

// Asks the speaker's factory reset provider, over D-Bus carried on the session's JSON-RPC handler,
// to reboot now.
QCoro::Task<void> reboot(std::shared_ptr<JSONRPCHandler> handler)
{
    const QString prefix = QLatin1String(Constants::devicePrefix);
    const DBus::Interface factoryReset(std::move(handler), prefix + QStringLiteral(".FactoryReset"),
                                       QLatin1String(Constants::deviceObjectPathPrefix)
                                           + QStringLiteral("/FactoryResetProvider"),
                                       prefix + QStringLiteral(".FactoryResetProvider"));
    QString method = QStringLiteral("RebootNow");
    QCoro::Task<void> call = factoryReset.call(std::move(method));
    co_await std::move(call);
}

QCoro::Task<void> setHeightLayer(std::shared_ptr<JSONRPCHandler> handler, double value)
{
    // Named outside the co_await: g++ 12 mishandles temporaries there.
    QString method = QStringLiteral("nodra_set_height_layer");
    // Sends the layer as a number under height_layer: 1.0 for on and 0.0 for off, as
    // changeHeightLayer computes it.
    const JSON::Value params{{"height_layer", value}};
    QCoro::Task<void> call = handler->call(std::move(method), params);
    co_await std::move(call);
}

} // namespace

NodraSettingsViewController::NodraSettingsViewController(Storage::Nodra::SerialNumber nodraIdentifier, QWidget* parent)
    : ContentViewController(parent),
      m_nodraIdentifier(std::move(nodraIdentifier)),
      m_serialNumberLabel(new QLabel(this)),
      m_olvaneOSLabel(new QLabel(this)),
      m_ipAddressLabel(new QLabel(this)),
      m_heightLayerSwitch(new QCheckBox(tr("Height Layer"), this)),
      m_pingButton(new QPushButton(tr("Ping"), this)),
      m_restartButton(new QPushButton(tr("Restart"), this))
{
    // The speaker's record is outside text: never read as markup.
    for (QLabel* label : {m_serialNumberLabel, m_olvaneOSLabel, m_ipAddressLabel}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* form = new QFormLayout;
    form->addRow(tr("Serial Number"), m_serialNumberLabel);
    form->addRow(tr("Software"), m_olvaneOSLabel);
    form->addRow(tr("IP Address"), m_ipAddressLabel);
    form->addRow(QString(), m_heightLayerSwitch);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pingButton);
    buttons->addWidget(m_restartButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addStretch();

    connect(m_pingButton, &QPushButton::clicked, this, &NodraSettingsViewController::pingNodra);
    connect(m_restartButton, &QPushButton::clicked, this, &NodraSettingsViewController::restartNodra);
    // Clicks only: the model's own updates of the switch send nothing.
    connect(m_heightLayerSwitch, &QCheckBox::clicked, this, &NodraSettingsViewController::changeHeightLayer);

    // The switch shows the current m_heightLayer until the first record replaces it.
    m_heightLayerSwitch->setChecked(m_heightLayer > 0);
    m_serialNumberLabel->setText(m_nodraIdentifier.rawValue());
}

NodraSettingsViewController::~NodraSettingsViewController() = default;

// Clearing the subscriptions first drops those of any earlier account. A null account leaves no
// subscriptions at all.
void NodraSettingsViewController::setAccount(std::shared_ptr<Account> account)
{
    m_account = std::move(account);
    m_subscriptions.clear();
    if (!m_account)
        return;
    const auto& session = m_account->userSession();
    // The sinks hold a QPointer rather than a raw this, so a value delivered after the controller
    // is destroyed is dropped.
    const QPointer<NodraSettingsViewController> self(this);
    m_subscriptions.insert(session->accountStorage()->nodras()->publisher(m_nodraIdentifier).sink(
        [self](const std::optional<Storage::Nodra>& nodra) {
            if (self)
                self->setRecord(nodra);
        }));
    m_nodraSession = session->nodraSessions()->session(m_nodraIdentifier);
    m_subscriptions.insert(m_nodraSession->isConnectedPublisher().sink([self](const bool& isConnected) {
        if (self)
            self->setShouldEnableControls(isConnected);
    }));
}

void NodraSettingsViewController::setRecord(const std::optional<Storage::Nodra>& nodra)
{
    // A missing record reads as layer 0, which turns the switch off. Any positive layer turns it
    // on.
    m_heightLayer = nodra ? nodra->heightLayer : 0;
    m_heightLayerSwitch->setChecked(m_heightLayer > 0);
    if (nodra && nodra->olvaneOSVersion) {
        // A version that does not parse leaves the last one shown.
        if (const auto version = NodraSoftwareVersion::fromString(*nodra->olvaneOSVersion))
            m_olvaneOSLabel->setText(version->description());
    }
    // With no record or no address, an en dash is shown.
    m_ipAddressLabel->setText(nodra && nodra->ipAddress ? *nodra->ipAddress : QStringLiteral("\u2013"));
}

// Only Ping and Restart follow the connection. The height layer switch stays enabled, and its
// handler returns early only when no session is known.
void NodraSettingsViewController::setShouldEnableControls(bool enabled)
{
    m_shouldEnableControls = enabled;
    m_pingButton->setEnabled(enabled);
    m_restartButton->setEnabled(enabled);
}

void NodraSettingsViewController::pingNodra()
{
    // Made on the first ping once a session exists, then kept, so the sound is loaded once and
    // later pings reuse it.
    if (!m_pinger && m_nodraSession)
        m_pinger = std::make_unique<NodraPinger>(m_nodraSession);
    if (m_pinger)
        m_pinger->ping();
}

void NodraSettingsViewController::restartNodra()
{
    if (!m_nodraSession)
        return;
    // Runs detached: the click returns at once, and a failed reboot is only logged.
    Core::runDetached(reboot(m_nodraSession->rpcHandler(NodraSession::callTimeout)),
                      loggingFailure(QStringLiteral("Error restarting nodra: ")));
}

void NodraSettingsViewController::changeHeightLayer()
{
    if (!m_nodraSession)
        return;
    // Any state other than unchecked counts as on. For example, partially checked sends 1.0.
    const double value = m_heightLayerSwitch->checkState() != Qt::Unchecked ? 1.0 : 0.0;
    Core::runDetached(setHeightLayer(m_nodraSession->rpcHandler(NodraSession::callTimeout), value),
                      loggingFailure(QStringLiteral("Error setting height layer: ")));
}
