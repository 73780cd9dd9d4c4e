/*
 * Implements the phone step. The constructor builds the region button, the number field and a
 * hidden environment pop-up. It wires the region popover's show, close, drag and release signals
 * to the button and to toggleRegionPicker. It also preselects the locale's region from the shipped
 * list, and updatePhoneRegion then sets the button title, validator and placeholder. The picker
 * reports back through the delegate methods, which store the region and rerun updatePhoneRegion.
 * Continue runs submitPhoneNumber, which builds the full number, disables input and starts
 * sendVerification detached; that pushes the code step on success and re-enables input either way.
 */
#include "SignInWindow/PhoneEntryViewController.h"

#include "Core/Constants.h"
#include "Core/DetachedTask.h"
#include "Core/Error.h"
#include "logging/LoggingManager.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"
#include "Shared/PhoneNumberLibrary.h"
#include "SignInWindow/CodeEntryViewController.h"
#include "SignInWindow/PhoneRegionViewController.h"
#include "SignInWindow/Popover.h"
#include "SignInWindow/RegionPopUpButton.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

namespace AuthUI {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QString::fromLatin1(Constants::applicationPrefix) + QStringLiteral(".PhoneEntryViewController"));
    return instance;
}

// The region of the current locale, "US" when the locale names none.
QString localeRegionCode()
{
    const QLocale::Territory territory = QLocale().territory();
    if (territory == QLocale::AnyTerritory)
        return QStringLiteral("US");
    // The result is the locale's two-letter territory code, such as "GB", which the constructor
    // compares with each region's region field.
    return QLocale::territoryToCode(territory);
}

} // namespace

std::shared_ptr<PhoneEntryViewController> PhoneEntryViewController::create()
{
    // The constructor is private, so steps are only made here and always owned by a shared_ptr.
    return std::shared_ptr<PhoneEntryViewController>(new PhoneEntryViewController());
}

PhoneEntryViewController::PhoneEntryViewController()
{
    auto* title = new QLabel(tr("Enter your phone number to sign in."), this);
    title->setWordWrap(true);

    m_phoneRegionPopUpButton = new RegionPopUpButton(this);
    m_phoneRegionPopUpButton->setObjectName(QStringLiteral("phoneRegionPopUpButton"));
    m_phoneRegionPopUpButton->setAccessibleName(QStringLiteral("phoneRegionPopUpButton"));
    m_phoneRegionPopUpButton->setMinimumWidth(72);

    m_phoneNumberField = new QLineEdit(this);
    m_phoneNumberField->setObjectName(QStringLiteral("phoneNumberField"));
    m_phoneNumberField->setAccessibleName(QStringLiteral("phoneNumberField"));
    m_phoneNumberField->setMaxLength(maximumPhoneNumberLength);

    m_popUpButton = new QComboBox(this);
    m_popUpButton->setObjectName(QStringLiteral("popUpButton"));
    m_popUpButton->setAccessibleName(QStringLiteral("popUpButton"));

    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(m_phoneRegionPopUpButton);
    numberRow->addWidget(m_phoneNumberField, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(numberRow);
    layout->addStretch(1);

    // Empty and hidden for good: the sign-in keeps the environment it was given.
    m_popUpButton->clear();
    m_popUpButton->hide();
    // environmentChanged ignores any item whose data is not an int within the environment list.
    connect(m_popUpButton, &QComboBox::activated, this, [this] { environmentChanged(); });

    // A press on the region button opens or closes the picker; the drag and release of that same
    // press arrive later from the popover's signals.
    connect(m_phoneRegionPopUpButton, &RegionPopUpButton::pressBegan, this,
            [this] { toggleRegionPicker(GestureState::began); });

    // Actions capture only this guarded pointer, so a Continue press after the step is gone does
    // nothing.
    const QPointer<PhoneEntryViewController> self(this);
    auto cancel = std::make_shared<Action>(tr("Cancel"), [](SignInStepContext& context) { context.cancel(); });
    cancel->keyEquivalent.set(escapeKey);
    m_continueAction = std::make_shared<Action>(tr("Continue"), [self](SignInStepContext&) {
        if (self)
            self->submitPhoneNumber();
    });
    m_continueAction->keyEquivalent.set(returnKey);
    setActions({m_continueAction, cancel});

    // The popover keeps the region button drawn pressed for as long as the picker is open.
    m_phoneRegionPopover = new Popover(this);
    connect(m_phoneRegionPopover, &Popover::aboutToShow, this,
            [this] { m_phoneRegionPopUpButton->setDown(true); });
    connect(m_phoneRegionPopover, &Popover::aboutToClose, this,
            [this] { m_phoneRegionPopUpButton->setDown(false); });
    connect(m_phoneRegionPopover, &Popover::pressMoved, this,
            [this] { toggleRegionPicker(GestureState::changed); });
    connect(m_phoneRegionPopover, &Popover::pressReleased, this,
            [this] { toggleRegionPicker(GestureState::ended); });

    // If the list fails to load or lacks the locale's region, no region is selected, and Continue
    // does nothing until the user picks one.
    try {
        const QString regionCode = localeRegionCode();
        const QList<PhoneRegion> regions = loadPhoneRegions();
        const auto found = std::find_if(regions.begin(), regions.end(),
                                        [&](const PhoneRegion& region) { return region.region == regionCode; });
        if (found != regions.end())
            m_selectedRegion = *found;
    } catch (const std::exception&) {
        // Without the list the user picks a region in the picker.
    }
    // This also runs with no region, leaving the button title empty and the placeholder generic.
    updatePhoneRegion();
}

PhoneEntryViewController::~PhoneEntryViewController()
{
    // The field must not keep a validator that goes away with this step.
    m_phoneNumberField->setValidator(nullptr);
}

QPushButton* PhoneEntryViewController::phoneRegionPopUpButton() const
{
    return m_phoneRegionPopUpButton;
}

void PhoneEntryViewController::setInputEnabled(bool enabled)
{
    m_isInputEnabled = enabled;
    m_phoneNumberField->setEnabled(enabled);
    if (m_continueAction)
        m_continueAction->isEnabled.set(enabled);
}

void PhoneEntryViewController::updatePhoneRegion()
{
    // This stays null unless the region has an example number; the field then takes any text.
    std::unique_ptr<PhoneNumberFormatter> formatter;
    QString title;
    QString placeholder = tr("Phone Number");
    if (m_selectedRegion) {
        title = u'+' + QString::number(m_selectedRegion->countryCode);
        if (m_selectedRegion->exampleNumber) {
            formatter = PhoneNumberFormatter::forRegion(m_selectedRegion->region);
            placeholder = *m_selectedRegion->exampleNumber;
        }
    }
    m_phoneRegionPopUpButton->setText(title);
    // The field switches to the new validator before the move below destroys the old one, so it
    // never points at a freed formatter.
    m_phoneNumberField->setValidator(formatter.get());
    m_formatter = std::move(formatter);
    m_phoneNumberField->setPlaceholderText(placeholder);
}

void PhoneEntryViewController::toggleRegionPicker(GestureState state)
{
    // This is the picker from the last opening, or null if the popover has never opened.
    auto* picker = qobject_cast<PhoneRegionViewController*>(m_phoneRegionPopover->contentWidget());
    switch (state) {
    case GestureState::began: {
        // A second press on the button while the picker is open closes it instead of reopening it.
        if (m_phoneRegionPopover->isShown()) {
            m_phoneRegionPopover->close();
            return;
        }
        // A fresh picker is made for each opening; it loads the list anew and marks the current
        // region.
        auto* newPicker = new PhoneRegionViewController;
        newPicker->setSelectedRegion(m_selectedRegion);
        newPicker->setDelegate(this);
        m_phoneRegionPopover->setContentWidget(newPicker);
        m_phoneRegionPopover->show(m_phoneRegionPopUpButton);
        // Focus goes to the search field, which takes the arrow and Return keys on the list's
        // behalf.
        newPicker->searchField()->setFocus();
        // The popover then reports this press's moves and release, which arrive here as changed
        // and ended.
        m_phoneRegionPopover->trackPress();
        return;
    }
    case GestureState::changed:
        if (picker)
            picker->updateHoverSelection();
        return;
    case GestureState::ended:
        // The release commits whatever row the drag highlighted; with none highlighted,
        // commitSelection returns early and the picker stays open.
        if (picker)
            picker->commitSelection(0, true);
        return;
    }
}

void PhoneEntryViewController::phoneRegionViewControllerDidChangeSize(PhoneRegionViewController& picker)
{
    // The popover follows the picker's size as the search shows more or fewer rows.
    m_phoneRegionPopover->setContentSize(picker.size());
}

void PhoneEntryViewController::phoneRegionViewControllerDidSelect(PhoneRegionViewController&,
                                                                   const PhoneRegion& region)
{
    m_selectedRegion = region;
    updatePhoneRegion();
    m_phoneRegionPopover->close();
}

void PhoneEntryViewController::setContext(SignInStepContext* context)
{
    // The environment can only be matched once a context exists; the call must follow the base
    // class so this->context() is set.
    SignInStep::setContext(context);
    updateEnvironmentSelection();
}

QWidget* PhoneEntryViewController::optionsView()
{
    return m_popUpButton;
}

void PhoneEntryViewController::updateEnvironmentSelection()
{
    SignInStepContext* context = this->context();
    if (!context || !m_popUpButton)
        return;
    for (int index = 0; index < m_popUpButton->count(); ++index) {
        const QVariant item = m_popUpButton->itemData(index);
        // Items match by an int payload equal to the environment's enum value; with the pop-up
        // empty, the loop finds nothing and changes nothing.
        if (item.typeId() == QMetaType::Int && item.toInt() == static_cast<int>(context->environment())) {
            m_popUpButton->setCurrentIndex(index);
            return;
        }
    }
}

void PhoneEntryViewController::environmentChanged()
{
    const QVariant item = m_popUpButton->currentData();
    if (item.typeId() != QMetaType::Int)
        return;
    const int value = item.toInt();
    // The value indexes allUserSessionEnvironments, so values outside it are dropped rather than
    // read.
    if (value < 0 || value >= static_cast<int>(allUserSessionEnvironments.size()))
        return;
    const UserSessionEnvironment environment = allUserSessionEnvironments[static_cast<std::size_t>(value)];
    NLOG_DEBUG(logger(), QStringLiteral("Switch to environment: ") + rawValue(environment));
    if (SignInStepContext* context = this->context())
        context->setEnvironment(environment);
}

void PhoneEntryViewController::submitPhoneNumber()
{
    // Without a region there is no calling code to prefix, so Continue does nothing.
    if (!m_selectedRegion)
        return;
    const QString text = m_phoneNumberField->text();
    // With a formatter, objectValue yields the entry's value, or none for text it rejects, which
    // stops Continue; without one, the text goes as typed.
    const std::optional<QString> objectValue = m_formatter ? m_formatter->objectValue(text) : text;
    if (!objectValue)
        return;
    SignInStepContext* context = this->context();
    if (!context)
        return;
    // Input goes off before the request, so Continue cannot send the number twice.
    setInputEnabled(false);

    // The number is personal: logs show it only redacted.
    const OlvaneCloud::Types::PhoneNumber phoneNumber = phoneNumberToSubmit(*m_selectedRegion, *objectValue);
    NLOG_DEBUG(logger(), QStringLiteral("Phone number: ") + phoneNumber.redacted().rawValue);
    Core::runDetached(sendVerification(this, SignInStepContext::Weak(context), context->cloudService(), phoneNumber),
                      [](std::exception_ptr) {});
}

OlvaneCloud::Types::PhoneNumber PhoneEntryViewController::phoneNumberToSubmit(const PhoneRegion& region,
                                                                             const QString& entry)
{
    // For example, GB has calling code 44, so the entry "07700 900123" parses to the national
    // number "7700900123" and is sent as "+447700900123".
    const QString prefix = u'+' + QString::number(region.countryCode);
    const auto parsed = PhoneNumberLibrary::parse(entry, region.region);
    // A parse that yields another calling code or an empty national number falls back to the
    // prefix followed by the raw entry.
    if (parsed && parsed->countryCode == region.countryCode
        && !parsed->nationalSignificantNumber.isEmpty())
        return {prefix + parsed->nationalSignificantNumber};
    return {prefix + entry};
}

QCoro::Task<void> PhoneEntryViewController::sendVerification(
    QPointer<PhoneEntryViewController> step, SignInStepContext::Weak context,
    std::shared_ptr<OlvaneCloudServiceHandler> cloudService, OlvaneCloud::Types::PhoneNumber phoneNumber)
{
    // Only the redacted form of the number reaches the log.
    NLOG_DEBUG(logger(), QStringLiteral("Sending ") + phoneNumber.redacted().description()
                             + QStringLiteral(" to the sign-in cloud service"));
    std::exception_ptr failure;
    try {
        co_await cloudService->sendVerification(phoneNumber);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        NLOG_ERROR(logger(), QStringLiteral("Error submitting phone number: ") + Core::describe(failure));
        if (step)
            step->setInputEnabled(true);
        co_return;
    }
    // The code step is pushed only if the window still exists.
    if (SignInStepContext* window = context.get())
        window->pushStep(CodeEntryViewController::create(phoneNumber));
    // Input is re-enabled after success too, so Go Back from the code step finds the field usable.
    if (step)
        step->setInputEnabled(true);
}

} // namespace AuthUI
