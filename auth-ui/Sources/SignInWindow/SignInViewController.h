#pragma once

#include "Core/Error.h"
#include "Core/Result.h"
#include "Core/Subscription.h"
#include "OlvaneCloud/Types/Session.h"
#include "Shared/AuthOptions.h"
#include "Shared/SignInCloudService.h"
#include "SignInWindow/SignInStep.h"
#include "SignInWindow/SignInStepContext.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace AuthUI {

class TransitioningViewController;

// The sign-in window: shows one step at a time (first the phone number, then the
// code), the current step's actions on its three buttons, and keeps the steps the
// user came through. It runs once, as a sheet on another window or as its own
// application-modal window, and hands its result to the caller's completion handler
// on the main thread: the cloud session with the environment in force when it
// finished, or an Error. Cloud failures never end the window; the steps log them
// and let the user try again. Make a new window for every sign-in.
class SignInViewController : public QDialog, public SignInStepContext {
    Q_OBJECT
public:
    class Error : public Core::Error {
    public:
        enum class Case { userCancelled, internalInconsistency };
        explicit Error(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("SignInViewController.Error"); }
        QString description() const override;
        friend bool operator==(const Error& a, const Error& b) { return a.m_case == b.m_case; }

    private:
        Case m_case;
    };

    struct SignIn {
        OlvaneCloud::Types::Session session;
        UserSessionEnvironment environment;
    };
    using Result = Core::Result<SignIn>;
    using CompletionHandler = std::function<void(Result)>;

    // The case of a failed result; none for a success.
    static std::optional<Error::Case> errorCase(const Result& result);

    // An idle window whose first step is a new phone step. The transport is kept for
    // every cloud service the window builds (tests point it at a local server).
    explicit SignInViewController(AuthOptions options, SignInTransport transport = {});
    ~SignInViewController() override;

    // Runs the sign-in as a window-modal sheet on the parent's window and returns at
    // once; the parent window becomes this window's parent (and owner). A window that
    // is already running calls the handler at once with internalInconsistency.
    void beginSheet(QWidget* parentWindow, CompletionHandler completionHandler);
    // Runs the sign-in application-modally and returns when it has ended, after the
    // handler ran. Refused like beginSheet while running.
    void runModal(CompletionHandler completionHandler);

    const AuthOptions& options() const { return m_options; }
    std::shared_ptr<SignInStep> currentStep() const { return m_currentStep; }
    const QList<std::shared_ptr<SignInStep>>& stepStack() const { return m_stepStack; }
    TransitioningViewController* transitionViewController() const { return m_transitionViewController; }
    // The action buttons, in action order: "button0", "button1", "button2".
    const QList<QPushButton*>& buttons() const { return m_buttons; }
    bool isRunning() const { return m_runMode.has_value(); }

    // SignInStepContext
    UserSessionEnvironment environment() const override { return m_options.environment; }
    void setEnvironment(UserSessionEnvironment environment) override;
    void pushStep(std::shared_ptr<SignInStep> step) override;
    void popStep() override;
    std::shared_ptr<OlvaneCloudServiceHandler> cloudService() const override { return m_cloudService; }
    void finish(const OlvaneCloud::Types::Session& session) override;
    void cancel() override;

    // What every button does: runs the current step's action of the button's index.
    void buttonPressed(QObject* sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class RunMode { window, sheet };

    void setCurrentStep(std::shared_ptr<SignInStep> step);
    void subscribeToCurrentStepActions();
    void bindActions(const SignInStep::Actions& actions);
    void placeOptionsView();
    void removeOptionsView(SignInStep* step);
    void endRun(Result result);
    void sheetDidEnd();

    AuthOptions m_options;
    SignInTransport m_transport;
    std::shared_ptr<OlvaneCloudServiceHandler> m_cloudService;
    QPushButton* m_button0 = nullptr;
    QPushButton* m_button1 = nullptr;
    QPushButton* m_button2 = nullptr;
    QList<QPushButton*> m_buttons;
    QWidget* m_containerView = nullptr;
    TransitioningViewController* m_transitionViewController = nullptr;
    std::shared_ptr<SignInStep> m_currentStep;
    QList<std::shared_ptr<SignInStep>> m_stepStack;
    Core::Subscription m_actionArraySubscription;
    Core::SubscriptionSet m_actionSubscriptions;
    std::optional<RunMode> m_runMode;
    CompletionHandler m_completionHandler;
    std::optional<Result> m_result;
};

} // namespace AuthUI
