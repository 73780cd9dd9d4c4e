#pragma once

#include "ContentViewController.h"
#include "Core/Subscription.h"
#include "Storage/Nodra.h"

#include <memory>

class Account;
class NodraPinger;
class NodraSession;
class QCheckBox;
class QLabel;
class QPushButton;

// The settings of the speaker selected on the map: its serial number, software
// version and address, a height-layer switch, and buttons that ping (play the
// orientation sound) and restart it. Commands go to the speaker through its own
// session, waiting up to 30 seconds for a connection; failures are only logged.
class NodraSettingsViewController : public ContentViewController {
    Q_OBJECT
public:
    explicit NodraSettingsViewController(Storage::Nodra::SerialNumber nodraIdentifier, QWidget* parent = nullptr);
    ~NodraSettingsViewController() override;

    const Storage::Nodra::SerialNumber& nodraIdentifier() const { return m_nodraIdentifier; }

    const std::shared_ptr<Account>& account() const { return m_account; }
    // Each store follows the account's record of the speaker and its session anew.
    void setAccount(std::shared_ptr<Account> account);

    const std::shared_ptr<NodraSession>& nodraSession() const { return m_nodraSession; }
    double heightLayer() const { return m_heightLayer; }
    bool shouldEnableControls() const { return m_shouldEnableControls; }
    const NodraPinger* pinger() const { return m_pinger.get(); }

    QLabel* serialNumberLabel() const { return m_serialNumberLabel; }
    QLabel* olvaneOSLabel() const { return m_olvaneOSLabel; }
    QLabel* ipAddressLabel() const { return m_ipAddressLabel; }
    QCheckBox* heightLayerSwitch() const { return m_heightLayerSwitch; }
    QPushButton* pingButton() const { return m_pingButton; }
    QPushButton* restartButton() const { return m_restartButton; }

public Q_SLOTS:
    void pingNodra();
    void restartNodra();
    void changeHeightLayer();

private:
    void setRecord(const std::optional<Storage::Nodra>& nodra);
    void setShouldEnableControls(bool enabled);

    std::shared_ptr<Account> m_account;
    Storage::Nodra::SerialNumber m_nodraIdentifier;
    std::shared_ptr<NodraSession> m_nodraSession;
    double m_heightLayer = 0;
    QLabel* m_serialNumberLabel;
    QLabel* m_olvaneOSLabel;
    QLabel* m_ipAddressLabel;
    QCheckBox* m_heightLayerSwitch;
    QPushButton* m_pingButton;
    QPushButton* m_restartButton;
    bool m_shouldEnableControls = true;
    std::unique_ptr<NodraPinger> m_pinger;
    Core::SubscriptionSet m_subscriptions;
};
