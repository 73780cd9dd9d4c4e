#pragma once

#include "OlvaneCloud/Types/PhoneNumber.h"
#include "SignInWindow/SignInStep.h"

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QLineEdit;

namespace AuthUI {

// The second sign-in step: says where the code was texted and takes it. Continue
// makes a new device key, sends the code with the key's public half, checks that
// the session's access token decodes, binds the key to the user and session in the
// keychain and finishes the window with the session. Go Back returns to the phone
// step; Resend asks for another text. The code never reaches a log line.
class CodeEntryViewController : public SignInStep {
    Q_OBJECT
public:
    static std::shared_ptr<CodeEntryViewController> create(OlvaneCloud::Types::PhoneNumber phoneNumber);
    ~CodeEntryViewController() override;

    const OlvaneCloud::Types::PhoneNumber& phoneNumber() const { return m_phoneNumber; }

    // False while the code is being submitted, and after a success; switches the
    // code field and Continue.
    bool isInputEnabled() const { return m_isInputEnabled; }
    void setInputEnabled(bool enabled);

    QLabel* informativeTextLabel() const { return m_informativeTextLabel; }
    QLineEdit* codeField() const { return m_codeField; }
    const std::shared_ptr<Action>& resendAction() const { return m_resendAction; }

    // What Continue does.
    void submitCode();

    // "+", the country code, a blank and the national form; the raw value when the
    // phone-number library cannot read it.
    static QString formatted(const OlvaneCloud::Types::PhoneNumber& phoneNumber);

protected:
    void showEvent(QShowEvent* event) override;

private:
    explicit CodeEntryViewController(OlvaneCloud::Types::PhoneNumber phoneNumber);

    static QCoro::Task<void> confirm(QPointer<CodeEntryViewController> step, SignInStepContext::Weak context,
                                     std::shared_ptr<OlvaneCloudServiceHandler> cloudService,
                                     OlvaneCloud::Types::PhoneNumber phoneNumber, QString code);
    static QCoro::Task<void> resend(QPointer<CodeEntryViewController> step,
                                    std::shared_ptr<OlvaneCloudServiceHandler> cloudService,
                                    OlvaneCloud::Types::PhoneNumber phoneNumber);

    bool m_isInputEnabled = true;
    QLabel* m_informativeTextLabel = nullptr;
    QLineEdit* m_codeField = nullptr;
    std::shared_ptr<Action> m_continueAction;
    std::shared_ptr<Action> m_resendAction;
    OlvaneCloud::Types::PhoneNumber m_phoneNumber;
};

} // namespace AuthUI
