/*
 * Implements the code-entry step. The constructor builds the label, the field and three actions.
 * Continue runs submitCode, which disables input and starts confirm as a detached coroutine, and
 * Resend starts resend the same way. The coroutines are static and reach the step only through a
 * QPointer and the window only through a weak context, so a step or window closed mid-request is
 * never touched. On failure confirm re-enables input; otherwise it leaves input off and hands the
 * session to the window.
 */
#include "SignInWindow/CodeEntryViewController.h"

#include "Core/Constants.h"
#include "Core/DetachedTask.h"
#include "Core/Error.h"
#include "logging/LoggingManager.h"
#include "OlvaneCloud/AccessTokens/AccessToken.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"
#include "Shared/PhoneNumberLibrary.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace AuthUI {

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QString::fromLatin1(Constants::applicationPrefix) + QStringLiteral(".CodeEntryViewController"));
    return instance;
}

// How long the code field waits, after the step is shown, before it takes focus.
constexpr std::chrono::milliseconds focusDelay{100};

} // namespace

// The constructor is private, so steps are made only here and are always owned by a shared_ptr;
// make_shared could not reach the private constructor.
std::shared_ptr<CodeEntryViewController> CodeEntryViewController::create(OlvaneCloud::Types::PhoneNumber phoneNumber)
{
    return std::shared_ptr<CodeEntryViewController>(new CodeEntryViewController(std::move(phoneNumber)));
}

CodeEntryViewController::CodeEntryViewController(OlvaneCloud::Types::PhoneNumber phoneNumber)
    : m_phoneNumber(std::move(phoneNumber))
{
    auto* title = new QLabel(tr("Enter the code we sent you by text message."), this);
    title->setWordWrap(true);
    m_informativeTextLabel = new QLabel(this);
    m_informativeTextLabel->setObjectName(QStringLiteral("informativeTextLabel"));
    m_informativeTextLabel->setAccessibleName(QStringLiteral("informativeTextLabel"));
    m_informativeTextLabel->setTextFormat(Qt::PlainText);
    m_codeField = new QLineEdit(this);
    m_codeField->setObjectName(QStringLiteral("codeField"));
    m_codeField->setAccessibleName(QStringLiteral("codeField"));
    m_codeField->setPlaceholderText(tr("Code"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(m_informativeTextLabel);
    layout->addWidget(m_codeField);
    layout->addStretch(1);

    // Actions capture only this guarded pointer, so a press that arrives after the step is
    // destroyed does nothing.
    const QPointer<CodeEntryViewController> self(this);
    auto goBack = std::make_shared<Action>(tr("Go Back"), [](SignInStepContext& context) { context.popStep(); });
    goBack->keyEquivalent.set(escapeKey);
    m_continueAction = std::make_shared<Action>(tr("Continue"), [self](SignInStepContext&) {
        if (self)
            self->submitCode();
    });
    m_continueAction->keyEquivalent.set(returnKey);
    m_resendAction = std::make_shared<Action>(
        tr("Resend"), [self, number = m_phoneNumber](SignInStepContext& context) {
            // resend swallows its own failures, so the completion handler has nothing left to
            // handle.
            Core::runDetached(resend(self, context.cloudService(), number), [](std::exception_ptr) {});
        });
    setActions({m_continueAction, goBack, m_resendAction});

    NLOG_DEBUG(logger(), QStringLiteral("Loaded"));
    m_informativeTextLabel->setText(tr("We sent it to ") + formatted(m_phoneNumber) + u'.');
}

CodeEntryViewController::~CodeEntryViewController() = default;

QString CodeEntryViewController::formatted(const OlvaneCloud::Types::PhoneNumber& phoneNumber)
{
    QString error;
    // On failure the library writes its reason into error, which is only logged; the user then
    // sees the raw number.
    if (auto display = PhoneNumberLibrary::internationalDisplayForm(phoneNumber.rawValue, &error))
        return *display;
    NLOG_DEBUG(logger(), QStringLiteral("Error formatting phone number: ") + error);
    return phoneNumber.rawValue;
}

void CodeEntryViewController::setInputEnabled(bool enabled)
{
    m_isInputEnabled = enabled;
    m_codeField->setEnabled(enabled);
    if (m_continueAction)
        m_continueAction->isEnabled.set(enabled);
}

void CodeEntryViewController::showEvent(QShowEvent* event)
{
    SignInStep::showEvent(event);
    const QPointer<QLineEdit> field(m_codeField);
    // The delay and the checks let the window finish showing first; if the field is by then gone,
    // detached or hidden, focus is left alone.
    QTimer::singleShot(focusDelay, this, [field] {
        if (field && field->window() && field->isVisible())
            field->setFocus(Qt::OtherFocusReason);
    });
}

void CodeEntryViewController::submitCode()
{
    SignInStepContext* context = this->context();
    // A step not yet placed in a window has no cloud service to send to, so the press is ignored.
    if (!context)
        return;
    endEditing(m_codeField);
    // Input goes off before the request starts, so a second Continue press cannot send the code
    // twice.
    setInputEnabled(false);
    const QString code = m_codeField->text();
    // The code is a secret: it never reaches a log line.
    NLOG_DEBUG(logger(), QStringLiteral("Submitting verification code"));
    // The coroutine holds the service through a shared_ptr but the window only weakly, so it keeps
    // the service alive but not the window.
    Core::runDetached(confirm(this, SignInStepContext::Weak(context), context->cloudService(), m_phoneNumber, code),
                      [](std::exception_ptr) {});
}

QCoro::Task<void> CodeEntryViewController::confirm(QPointer<CodeEntryViewController> step,
                                                   SignInStepContext::Weak context,
                                                   std::shared_ptr<OlvaneCloudServiceHandler> cloudService,
                                                   OlvaneCloud::Types::PhoneNumber phoneNumber, QString code)
{
    // Any step below may throw; a throw anywhere leaves session empty and failure set, and the
    // handling after the try picks the branch.
    std::optional<OlvaneCloud::Types::Session> session;
    std::exception_ptr failure;
    try {
        // Each attempt builds its own issuer, and that issuer's public key is what goes to the
        // cloud with the code.
        ProvisionalAuthTokenIssuer issuer;
        const OlvaneCloud::Types::JWKKeyObject publicKey = issuer.publicKey();
        OlvaneCloud::Types::Session answer =
            co_await cloudService->confirmVerificationCode(phoneNumber, code, publicKey);
        // If the token does not decode, this throws and the key is never confirmed.
        const AccessToken accessToken(answer.accessToken);
        // The key is bound to the user and session only after the cloud has accepted the code and
        // the token has decoded.
        issuer.confirm(accessToken.olvaneID().rawValue, answer.sessionID);
        session = std::move(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        NLOG_ERROR(logger(), QStringLiteral("Error submitting verification code: ") + Core::describe(failure));
        // The step may have closed while the request ran; then there is nothing to re-enable.
        if (step)
            step->setInputEnabled(true);
        co_return;
    }
    // The step stays disabled: the window is ending.
    if (SignInStepContext* window = context.get())
        window->finish(*session);
}

QCoro::Task<void> CodeEntryViewController::resend(QPointer<CodeEntryViewController> step,
                                                  std::shared_ptr<OlvaneCloudServiceHandler> cloudService,
                                                  OlvaneCloud::Types::PhoneNumber phoneNumber)
{
    // Resend is greyed out while its request runs, so presses cannot stack up requests.
    if (step && step->m_resendAction)
        step->m_resendAction->isEnabled.set(false);
    NLOG_DEBUG(logger(), QStringLiteral("Resend code"));
    try {
        co_await cloudService->sendVerification(phoneNumber);
    } catch (...) {
        // A failed resend is dropped: the user may press Resend again.
    }
    // It is re-enabled whether or not the text went out.
    if (step && step->m_resendAction)
        step->m_resendAction->isEnabled.set(true);
}

} // namespace AuthUI
