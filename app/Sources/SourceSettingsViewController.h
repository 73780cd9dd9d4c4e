#pragma once

#include "Core/Subscription.h"
#include "Storage/SourceInstance.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class NodraSourceInterface;
class QFrame;
class QLabel;
class QLineEdit;
class QSlider;
class Stepper;
class UserSession;
class VolumeControlsContainer;

// One row of the sources pane: the source's title and its volume in three linked
// controls (a slider, a percent field and a stepper) that send the user's changes
// through the source's controls. A volume the user gives outside 0 to 100 per cent is
// brought inside before it is shown in the field or sent. The controls are enabled
// while the room's session is connected. Main thread only.
class SourceSettingsViewController : public QWidget {
    Q_OBJECT
public:
    SourceSettingsViewController(std::shared_ptr<UserSession> userSession,
                                 Storage::SourceInstance::Identifier sourceInstanceIdentifier, QWidget* parent = nullptr);
    ~SourceSettingsViewController() override;

    const Storage::SourceInstance::Identifier& sourceInstanceIdentifier() const { return m_sourceInstanceIdentifier; }

    // The only row of its stack: the title then reads "Volume".
    bool isSingleSource() const { return m_isSingleSource; }
    void setSingleSource(bool isSingleSource);
    bool isLastSource() const { return m_isLastSource; }
    void setLastSource(bool isLastSource) { m_isLastSource = isLastSource; }
    bool isConnected() const { return m_isConnected; }

    QLabel* titleLabel() const { return m_titleLabel; }
    VolumeControlsContainer* volumeControlsContainer() const { return m_volumeControlsContainer; }
    QSlider* volumeSlider() const { return m_volumeSlider; }
    QLineEdit* volumeTextField() const { return m_volumeTextField; }
    Stepper* volumeStepper() const { return m_volumeStepper; }
    QFrame* bottomRule() const { return m_bottomRule; }

    // The volume's text in the field ("25%" for 0.25), and a typed text read back as a
    // volume: a number of per cent, with or without its sign; none when it is no number.
    static QString percentText(double volume);
    static std::optional<double> volume(const QString& percentText);

    // The user's changes, each sending the control's own value.
    void volumeSliderChanged();
    void volumeFieldChanged();
    void volumeStepperChanged();

    void updateControlsEnabled();

private:
    void updateTitle();
    void showVolume(double volume);
    void sendVolume(double volume);

    std::shared_ptr<UserSession> m_userSession;
    Storage::SourceInstance::Identifier m_sourceInstanceIdentifier;
    std::shared_ptr<NodraSourceInterface> m_sourceInterface;
    bool m_isSingleSource = false;
    bool m_isLastSource = false;
    bool m_isConnected = false;
    std::optional<QString> m_displayName;
    QLabel* m_titleLabel;
    VolumeControlsContainer* m_volumeControlsContainer;
    QSlider* m_volumeSlider;
    QLineEdit* m_volumeTextField;
    Stepper* m_volumeStepper;
    QFrame* m_bottomRule;
    Core::SubscriptionSet m_subscriptions;
};
