/*
 * Builds one source's volume row and keeps its three controls in step with the source. The
 * constructor lays out the widgets and wires each control to a handler that sends through
 * sendVolume(). It also subscribes to the room's connection state, the stored instance's name and
 * the source's volume. Incoming volume goes through showVolume(), which sets all three controls
 * without the slider echoing it back. The title is worked out again from the single-source flag
 * and the stored name whenever either changes.
 */
#include "Sources/SourceSettingsViewController.h"

#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Sources/NodraSourceInterface.h"
#include "Sources/Stepper.h"
#include "Sources/VolumeControlsContainer.h"
#include "Storage/AccountStorage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The slider moves in whole per cent.
constexpr int sliderSteps = 100;

} // namespace

SourceSettingsViewController::SourceSettingsViewController(std::shared_ptr<UserSession> userSession,
                                                           Storage::SourceInstance::Identifier sourceInstanceIdentifier,
                                                           QWidget* parent)
    : QWidget(parent), m_userSession(std::move(userSession)),
      m_sourceInstanceIdentifier(std::move(sourceInstanceIdentifier)),
      m_sourceInterface(NodraSourceInterface::create(m_userSession, m_sourceInstanceIdentifier)),
      m_titleLabel(new QLabel(this)), m_volumeControlsContainer(new VolumeControlsContainer(this)),
      m_volumeSlider(new QSlider(Qt::Horizontal, m_volumeControlsContainer)),
      m_volumeTextField(new QLineEdit(m_volumeControlsContainer)), m_volumeStepper(new Stepper(m_volumeControlsContainer)),
      m_bottomRule(new QFrame(this))
{
    setObjectName(QStringLiteral("sourceSettings"));
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    // The source's name comes from the cloud: never read as markup.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_volumeControlsContainer->setObjectName(QStringLiteral("volumeControls"));
    m_volumeSlider->setObjectName(QStringLiteral("volumeSlider"));
    m_volumeTextField->setObjectName(QStringLiteral("volumeTextField"));
    m_volumeStepper->setObjectName(QStringLiteral("volumeStepper"));
    m_bottomRule->setObjectName(QStringLiteral("bottomRule"));

    m_volumeSlider->setRange(0, sliderSteps);
    m_volumeSlider->setTracking(true);
    m_volumeTextField->setAlignment(Qt::AlignRight);
    // Wide enough for four digits and the percent sign, plus 12 pixels of margin.
    m_volumeTextField->setFixedWidth(m_volumeTextField->fontMetrics().horizontalAdvance(QStringLiteral("0000%")) + 12);
    m_volumeStepper->setRange(0, 1);
    // The stepper works in volume units: range 0 to 1, with one step of 0.01, the same per cent as
    // one slider step.
    m_volumeStepper->setIncrement(1.0 / sliderSteps);
    m_bottomRule->setFrameShape(QFrame::HLine);
    m_bottomRule->setFrameShadow(QFrame::Sunken);

    auto* controls = new QHBoxLayout(m_volumeControlsContainer);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(m_volumeSlider, 1);
    controls->addWidget(m_volumeTextField);
    controls->addWidget(m_volumeStepper);
    m_volumeControlsContainer->setViewForLastBaseline(m_volumeTextField);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_volumeControlsContainer);
    layout->addWidget(m_bottomRule);

    connect(m_volumeSlider, &QSlider::valueChanged, this, &SourceSettingsViewController::volumeSliderChanged);
    connect(m_volumeTextField, &QLineEdit::editingFinished, this, &SourceSettingsViewController::volumeFieldChanged);
    connect(m_volumeStepper, &Stepper::stepped, this, &SourceSettingsViewController::volumeStepperChanged);

    // The sinks hold a guarded pointer rather than this, so a delivery after the widget is
    // destroyed does nothing.
    const QPointer<SourceSettingsViewController> self(this);
    m_subscriptions.insert(m_userSession->roomSessions()
                               ->session(m_sourceInstanceIdentifier.roomIdentifier)
                               ->isConnectedPublisher()
                               .sink([self](const bool& isConnected) {
                                   if (!self)
                                       return;
                                   self->m_isConnected = isConnected;
                                   self->updateControlsEnabled();
                               }));
    // Absent instances are filtered out, so a removed source keeps its last name, and repeated
    // equal instances do not reset the title.
    m_subscriptions.insert(m_userSession->accountStorage()
                               ->sourceInstances()
                               ->publisher(m_sourceInstanceIdentifier)
                               .compactMap([](const std::optional<Storage::SourceInstance>& instance) { return instance; })
                               .removeDuplicates()
                               .sink([self](const Storage::SourceInstance& instance) {
                                   if (!self)
                                       return;
                                   self->m_displayName = instance.displayName;
                                   self->updateTitle();
                               }));
    m_subscriptions.insert(m_sourceInterface->volumePublisher().sink([self](const double& volume) {
        if (self)
            self->showVolume(volume);
    }));
}

SourceSettingsViewController::~SourceSettingsViewController() = default;

void SourceSettingsViewController::setSingleSource(bool isSingleSource)
{
    m_isSingleSource = isSingleSource;
    updateTitle();
}

QString SourceSettingsViewController::percentText(double volume)
{
    // Rounds to whole per cent in the current locale: 0.256 gives 26% and 1.2 gives 120%, with no
    // clamping here.
    return QLocale().toString(std::round(volume * 100.0), 'f', 0) + QLatin1Char('%');
}

std::optional<double> SourceSettingsViewController::volume(const QString& percentText)
{
    QString number = percentText.trimmed();
    const QLocale locale;
    // The locale's percent sign is tried before the ASCII one, and only one sign is removed: 25 %
    // reads as 25.
    for (const QString& sign : { locale.percent(), QStringLiteral("%") }) {
        if (number.endsWith(sign)) {
            number.chop(sign.size());
            number = number.trimmed();
            break;
        }
    }
    bool parsed = false;
    double percent = locale.toDouble(number, &parsed);
    // Falls back to the C locale, so a point decimal such as 12.5 still parses where the locale
    // uses a comma.
    if (!parsed)
        percent = QLocale::c().toDouble(number, &parsed);
    // Infinities and NaN are refused here; 50 gives 0.5, and 150 gives 1.5 before the caller
    // clamps it.
    if (!parsed || !std::isfinite(percent))
        return std::nullopt;
    return percent / 100.0;
}

void SourceSettingsViewController::volumeSliderChanged()
{
    // Slider position 37 sends 0.37.
    sendVolume(double(m_volumeSlider->value()) / sliderSteps);
}

void SourceSettingsViewController::volumeFieldChanged()
{
    const auto typed = volume(m_volumeTextField->text());
    if (!typed) {
        // Not a number: the field shows the source's volume again and nothing is sent.
        m_volumeTextField->setText(percentText(m_sourceInterface->volume()));
        return;
    }
    // Example: typing 150 gives 1.5, which is clamped to 1.0, shown as 100% and sent.
    const double clamped = std::clamp(*typed, 0.0, 1.0);
    m_volumeTextField->setText(percentText(clamped));
    sendVolume(clamped);
    // The field stops editing on a later turn, once this commit has ended. Losing focus
    // would finish the editing a second time and send the same value again.
    QTimer::singleShot(0, m_volumeTextField, [field = m_volumeTextField] {
        const QSignalBlocker blocker(field);
        field->clearFocus();
    });
}

void SourceSettingsViewController::volumeStepperChanged()
{
    sendVolume(m_volumeStepper->value());
}

void SourceSettingsViewController::sendVolume(double volume)
{
    // NaN would pass through the clamp unchanged, so it is dropped here; any other value is
    // brought into 0 to 1.
    if (std::isnan(volume))
        return;
    m_sourceInterface->setVolume(std::clamp(volume, 0.0, 1.0));
}

void SourceSettingsViewController::showVolume(double volume)
{
    if (std::isnan(volume))
        return;
    {
        // Blocking the slider keeps its valueChanged from sending the shown volume back to the
        // source.
        const QSignalBlocker blocker(m_volumeSlider);
        // Rounded to the nearest step: 0.256 puts the slider at 26, and values outside 0 to 1 pin
        // it to an end.
        m_volumeSlider->setValue(int(std::lround(std::clamp(volume, 0.0, 1.0) * sliderSteps)));
    }
    // The field's setText emits no editingFinished, so showing a value there sends nothing.
    m_volumeTextField->setText(percentText(volume));
    m_volumeStepper->setValue(volume);
}

void SourceSettingsViewController::updateControlsEnabled()
{
    // All three controls follow the room's connection state alone; the title label is not touched.
    m_volumeSlider->setEnabled(m_isConnected);
    m_volumeTextField->setEnabled(m_isConnected);
    m_volumeStepper->setEnabled(m_isConnected);
}

void SourceSettingsViewController::updateTitle()
{
    // Until the first stored instance arrives the name is empty, so a row that is not single shows
    // no title.
    m_titleLabel->setText(m_isSingleSource ? QStringLiteral("Volume") : m_displayName.value_or(QString()));
}
