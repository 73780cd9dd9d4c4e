#pragma once

#include "OlvaneCloud/Types/PhoneNumber.h"
#include "Shared/PhoneNumberFormatter.h"
#include "Shared/PhoneRegion.h"
#include "SignInWindow/PhoneRegionViewControllerDelegate.h"
#include "SignInWindow/SignInStep.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QComboBox;
class QPushButton;
class QLineEdit;

namespace AuthUI {

class Popover;
class RegionPopUpButton;

// The first sign-in step: the calling region (picked in a searchable list that the
// region button opens) and the phone number, formatted as it is typed. Continue asks
// the cloud to text a code to the number and, once it has, moves on to the code
// step; Cancel gives the sign-in up. Its environment pop-up, offered as the options
// view, stays empty and hidden, so the sign-in keeps the window's environment.
class PhoneEntryViewController : public SignInStep, public PhoneRegionViewControllerDelegate {
    Q_OBJECT
public:
    // The states of a press on the region button, as a gesture.
    enum class GestureState { began, changed, ended };

    static std::shared_ptr<PhoneEntryViewController> create();

    // The most the number field holds: far above any real number with its formatting
    // (at most 15 digits), so a paste of anything longer is cut before it is formatted.
    static constexpr int maximumPhoneNumberLength = 64;
    ~PhoneEntryViewController() override;

    // False while a request is under way; switches the number field and Continue.
    bool isInputEnabled() const { return m_isInputEnabled; }
    void setInputEnabled(bool enabled);

    const std::optional<PhoneRegion>& selectedRegion() const { return m_selectedRegion; }
    // The field's formatter; none without a region that has an example number.
    PhoneNumberFormatter* formatter() const { return m_formatter.get(); }
    QPushButton* phoneRegionPopUpButton() const;
    QLineEdit* phoneNumberField() const { return m_phoneNumberField; }
    QComboBox* popUpButton() const { return m_popUpButton; }
    Popover* phoneRegionPopover() const { return m_phoneRegionPopover; }

    // What Continue does.
    void submitPhoneNumber();
    // The number Continue sends for an entry (the formatter's digits, or the text as
    // typed without one): "+", the region's calling code and the entry's national
    // significant number, so that a typed trunk prefix (GB's leading 0) is dropped.
    // An entry the phone-number library cannot read as a number of that calling code
    // is sent as it stands.
    static OlvaneCloud::Types::PhoneNumber phoneNumberToSubmit(const PhoneRegion& region, const QString& entry);
    // The environment pop-up's action.
    void environmentChanged();
    // Opens or closes the region picker, or passes a press's drag and release on to it.
    void toggleRegionPicker(GestureState state);

    void setContext(SignInStepContext* context) override;
    QWidget* optionsView() override;

    // PhoneRegionViewControllerDelegate
    void phoneRegionViewControllerDidChangeSize(PhoneRegionViewController& picker) override;
    void phoneRegionViewControllerDidSelect(PhoneRegionViewController& picker,
                                            const PhoneRegion& region) override;

private:
    PhoneEntryViewController();

    void updatePhoneRegion();
    void updateEnvironmentSelection();
    static QCoro::Task<void> sendVerification(QPointer<PhoneEntryViewController> step,
                                              SignInStepContext::Weak context,
                                              std::shared_ptr<OlvaneCloudServiceHandler> cloudService,
                                              OlvaneCloud::Types::PhoneNumber phoneNumber);

    bool m_isInputEnabled = true;
    RegionPopUpButton* m_phoneRegionPopUpButton = nullptr;
    QLineEdit* m_phoneNumberField = nullptr;
    QComboBox* m_popUpButton = nullptr;
    std::shared_ptr<Action> m_continueAction;
    Popover* m_phoneRegionPopover = nullptr;
    std::optional<PhoneRegion> m_selectedRegion;
    std::unique_ptr<PhoneNumberFormatter> m_formatter;
};

} // namespace AuthUI
