/*
 * Runs the sign-in dialog: a stack of steps shown one at a time in a transitioning container, with
 * up to three buttons bound to the current step's actions. The constructor shows the phone-entry
 * step at once. pushStep and popStep move through the stack with slide transitions, and each
 * change rebinds the buttons and moves the step's options view into the button bar. The dialog
 * runs either as a window-modal sheet or as an application-modal window; a step ends it with
 * finish or cancel, and the completion handler is taken out before it is called, so it runs at
 * most once.
 */
#include "SignInWindow/SignInViewController.h"

#include "SignInWindow/PhoneEntryViewController.h"
#include "SignInWindow/TransitioningViewController.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace AuthUI {

namespace {

// Dynamic property holding each button's key equivalent, read back by keyPressEvent to find the
// Escape button.
constexpr const char* keyEquivalentProperty = "keyEquivalent";

// Return makes a button the window's default one, Escape its cancel button
// (keyPressEvent); any other single character becomes the button's shortcut.
void applyKeyEquivalent(QPushButton* button, const QString& key)
{
    button->setProperty(keyEquivalentProperty, key);
    button->setDefault(key == SignInStep::returnKey);
    // Return and Escape get no shortcut, since default-button handling and keyPressEvent cover
    // them; a key such as "n" becomes the shortcut N.
    if (key.isEmpty() || key == SignInStep::returnKey || key == SignInStep::escapeKey)
        button->setShortcut(QKeySequence());
    else
        button->setShortcut(QKeySequence(key));
}

// Wraps an Error of that case as a failed Result, the form in which every error reaches the
// completion handler.
SignInViewController::Result failure(SignInViewController::Error::Case errorCase)
{
    return SignInViewController::Result::failure(
        std::make_exception_ptr(SignInViewController::Error(errorCase)));
}

} // namespace

QString SignInViewController::Error::description() const
{
    switch (m_case) {
    case Case::userCancelled:
        return QStringLiteral("userCancelled");
    case Case::internalInconsistency:
        return QStringLiteral("internalInconsistency");
    }
    Q_UNREACHABLE();
}

// Recovers the case by rethrowing the stored exception; a success, or an error of another type,
// gives nullopt.
std::optional<SignInViewController::Error::Case> SignInViewController::errorCase(const Result& result)
{
    if (result.isSuccess())
        return std::nullopt;
    try {
        std::rethrow_exception(result.error());
    } catch (const Error& error) {
        return error.errorCase();
    } catch (...) {
        return std::nullopt;
    }
}

// The cloud service is built from the options and transport here, and again whenever
// setEnvironment changes the environment.
SignInViewController::SignInViewController(AuthOptions options, SignInTransport transport)
    : m_options(options), m_transport(std::move(transport)),
      m_cloudService(makeSignInCloudService(m_options, m_transport))
{
    setWindowTitle(tr("Sign In"));
    // A title bar without window buttons; closeEvent ignores closing in any case.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setSizeGripEnabled(false);

    m_containerView = new QWidget(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    m_containerView->setMinimumSize(420, 150);
    m_transitionViewController = new TransitioningViewController(m_containerView);
    auto* containerLayout = new QVBoxLayout(m_containerView);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->addWidget(m_transitionViewController);

    auto* buttonBar = new QWidget(this);
    buttonBar->setObjectName(QStringLiteral("buttonBar"));
    auto* buttonLayout = new QHBoxLayout(buttonBar);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    const auto makeButton = [&](const char* name) {
        auto* button = new QPushButton(buttonBar);
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(QString::fromLatin1(name));
        // With autoDefault off, only a button whose action has Return as key equivalent becomes
        // default (applyKeyEquivalent).
        button->setAutoDefault(false);
        return button;
    };
    m_button0 = makeButton("button0");
    m_button1 = makeButton("button1");
    m_button2 = makeButton("button2");
    // On screen button2 sits at the left, then a stretch, then button1 and button0; button0 takes
    // the step's first action, so it is rightmost.
    buttonLayout->addWidget(m_button2);
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(m_button1);
    buttonLayout->addWidget(m_button0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_containerView, 1);
    layout->addWidget(buttonBar);

    for (QPushButton* button : {m_button0, m_button1, m_button2}) {
        m_buttons.append(button);
        connect(button, &QPushButton::clicked, this, [this, button] { buttonPressed(button); });
    }

    // The first step is shown at once, without a transition.
    m_currentStep = PhoneEntryViewController::create();
    m_currentStep->setContext(this);
    m_transitionViewController->setContentViewController(m_currentStep.get());
    subscribeToCurrentStepActions();
    placeOptionsView();
}

SignInViewController::~SignInViewController()
{
    // Cancels the subscriptions first: their sinks test QPointers, which stay set until QObject's
    // own destructor runs, so a publish during teardown would still reach this dialog and its
    // buttons.
    m_actionArraySubscription.cancel();
    m_actionSubscriptions.clear();
    // Steps may outlive the window (a request of theirs still running): take them and
    // their options view out of the window's widgets before those go.
    if (m_currentStep)
        removeOptionsView(m_currentStep.get());
    // Steps still on the stack are detached too, so the widget tree does not delete widgets that
    // shared_ptrs still own.
    for (const auto& step : std::as_const(m_stepStack)) {
        if (step->parentWidget())
            step->setParent(nullptr);
    }
    if (m_currentStep && m_currentStep->parentWidget())
        m_currentStep->setParent(nullptr);
    // A sheet whose window goes away has ended without a result.
    if (m_runMode == RunMode::sheet) {
        m_runMode.reset();
        // The handler is emptied before the call, so a result is delivered at most once.
        if (auto handler = std::exchange(m_completionHandler, {}))
            handler(failure(Error::Case::internalInconsistency));
    }
}

void SignInViewController::setEnvironment(UserSessionEnvironment environment)
{
    if (environment == m_options.environment)
        return;
    // m_options is updated first: makeSignInCloudService reads the new environment from it, and
    // finish reports m_options.environment with the session.
    m_options.environment = environment;
    m_cloudService = makeSignInCloudService(m_options, m_transport);
}

void SignInViewController::setCurrentStep(std::shared_ptr<SignInStep> step)
{
    // Setting the same step again does nothing, so no rebinding or transition runs.
    if (step == m_currentStep)
        return;
    // The previous step loses its context and takes its options view back before the new step gets
    // the context; `previous` keeps the old step alive through this call even when popStep has
    // taken it off the stack.
    std::shared_ptr<SignInStep> previous = std::exchange(m_currentStep, std::move(step));
    if (previous) {
        previous->setContext(nullptr);
        removeOptionsView(previous.get());
    }
    if (m_currentStep)
        m_currentStep->setContext(this);
    // The container uses whatever transition pushStep or popStep set just before.
    m_transitionViewController->setContentViewController(m_currentStep.get());
    subscribeToCurrentStepActions();
    placeOptionsView();
}

void SignInViewController::subscribeToCurrentStepActions()
{
    // Cancels the old step's subscriptions first, so a late publish from it cannot rebind the
    // buttons.
    m_actionArraySubscription.cancel();
    m_actionSubscriptions.clear();
    if (!m_currentStep) {
        bindActions({});
        return;
    }
    QPointer<SignInViewController> self(this);
    // The publisher delivers the current list at once, so the buttons are bound before this
    // returns; later lists rebind them.
    m_actionArraySubscription = m_currentStep->actionsPublisher().sink([self](const SignInStep::Actions& actions) {
        if (self)
            self->bindActions(actions);
    });
}

void SignInViewController::bindActions(const SignInStep::Actions& actions)
{
    // Drops the previous actions' title, key and enabled sinks before binding the new ones.
    m_actionSubscriptions.clear();
    for (QPushButton* button : std::as_const(m_buttons))
        button->hide();
    // Actions beyond the three buttons get no button; with two actions, button0 and button1 show
    // and button2 stays hidden.
    const qsizetype count = std::min(m_buttons.size(), actions.size());
    for (qsizetype index = 0; index < count; ++index) {
        QPointer<QPushButton> button(m_buttons[index]);
        const auto& action = actions[index];
        // Each sink runs with the current value at once and then on every change, so the button
        // follows its action while it is bound.
        m_actionSubscriptions.insert(action->title.publisher().sink([button](const QString& title) {
            if (button)
                button->setText(title);
        }));
        m_actionSubscriptions.insert(action->keyEquivalent.publisher().sink([button](const QString& key) {
            if (button)
                applyKeyEquivalent(button, key);
        }));
        m_actionSubscriptions.insert(action->isEnabled.publisher().sink([button](const bool& enabled) {
            if (button)
                button->setEnabled(enabled);
        }));
        button->show();
    }
}

void SignInViewController::placeOptionsView()
{
    if (!m_currentStep)
        return;
    QWidget* optionsView = m_currentStep->optionsView();
    if (!optionsView)
        return;
    Q_ASSERT(m_button2);
    // Reparenting hides a widget, so its hidden state is read first and restored after the move.
    const bool wasHidden = optionsView->isHidden();
    optionsView->setParent(m_button2->parentWidget());
    // Placed at button2's top-left in the button bar, in the third button's slot.
    optionsView->move(m_button2->geometry().topLeft());
    if (!wasHidden)
        optionsView->show();
}

void SignInViewController::removeOptionsView(SignInStep* step)
{
    QWidget* optionsView = step->optionsView();
    if (!optionsView || optionsView->parentWidget() == step)
        return;
    // Back with its step, which owns it, out of sight.
    const bool wasHidden = optionsView->isHidden();
    optionsView->setParent(step);
    optionsView->setHidden(wasHidden);
    optionsView->move(0, 0);
    optionsView->lower();
    if (!wasHidden)
        optionsView->hide();
}

void SignInViewController::buttonPressed(QObject* sender)
{
    auto* button = qobject_cast<QPushButton*>(sender);
    if (!button)
        return;
    const qsizetype index = m_buttons.indexOf(button);
    if (index < 0 || !m_currentStep)
        return;
    // Held here: the action may pop its own step and with it the last reference.
    const std::shared_ptr<SignInStep> step = m_currentStep;
    // Actions are read again at the click, so an index past the current list does nothing.
    const SignInStep::Actions actions = step->actions();
    if (index >= actions.size())
        return;
    // The function is copied out so it stays valid if the action replaces the step's actions.
    const SignInStep::Action::Function function = actions[index]->action;
    if (function)
        function(*this);
}

void SignInViewController::pushStep(std::shared_ptr<SignInStep> step)
{
    // The current step goes on the stack so popStep can return to it; with no current step nothing
    // is pushed.
    if (m_currentStep)
        m_stepStack.append(m_currentStep);
    // The slide applies only to this change; the container's own transition is restored after
    // setCurrentStep.
    auto kept = m_transitionViewController->transition();
    m_transitionViewController->setTransition(TransitioningViewController::Transition::slideForward());
    setCurrentStep(std::move(step));
    m_transitionViewController->setTransition(std::move(kept));
}

void SignInViewController::popStep()
{
    auto kept = m_transitionViewController->transition();
    m_transitionViewController->setTransition(TransitioningViewController::Transition::slideBackward());
    // With an empty stack the dialog is left with no step and no buttons.
    setCurrentStep(m_stepStack.isEmpty() ? nullptr : m_stepStack.takeLast());
    m_transitionViewController->setTransition(std::move(kept));
}

void SignInViewController::beginSheet(QWidget* parentWindow, CompletionHandler completionHandler)
{
    // A second run while one is active, or a sheet without a parent window, fails at once without
    // touching the current run.
    if (m_runMode || !parentWindow) {
        completionHandler(failure(Error::Case::internalInconsistency));
        return;
    }
    m_runMode = RunMode::sheet;
    m_completionHandler = std::move(completionHandler);
    // Attaches to the parent's top-level window as a sheet; setParent also hides the dialog until
    // open() shows it.
    setParent(parentWindow->window(), windowFlags() | Qt::Sheet);
    setWindowModality(Qt::WindowModal);
    // UniqueConnection keeps repeated sheet runs from connecting sheetDidEnd more than once.
    connect(this, &QDialog::finished, this, &SignInViewController::sheetDidEnd,
            Qt::UniqueConnection);
    adjustSize();
    // open() returns at once; the result comes later through finished and sheetDidEnd.
    open();
}

void SignInViewController::runModal(CompletionHandler completionHandler)
{
    if (m_runMode) {
        completionHandler(failure(Error::Case::internalInconsistency));
        return;
    }
    m_runMode = RunMode::window;
    m_completionHandler = std::move(completionHandler);
    setWindowModality(Qt::ApplicationModal);
    adjustSize();
    // Blocks in the dialog's own event loop; when endRun ends the run, the handler is called
    // before exec returns.
    exec();
}

void SignInViewController::sheetDidEnd()
{
    // The connection stays after a sheet run, so finished from a later window run is ignored here.
    if (m_runMode != RunMode::sheet)
        return;
    m_runMode.reset();
    CompletionHandler handler = std::exchange(m_completionHandler, {});
    if (!handler)
        return;
    if (m_result)
        handler(*m_result);
    else
        handler(failure(Error::Case::internalInconsistency));
}

void SignInViewController::endRun(Result result)
{
    // Ignored when no run is active or the dialog is already hidden, so a second finish or cancel
    // does nothing.
    if (!m_runMode || !isVisible())
        return;
    if (*m_runMode == RunMode::sheet) {
        if (!parentWidget())
            return;
        m_result = std::move(result);
        done(1); // the sheet's end (sheetDidEnd) delivers the result
        return;
    }
    // A window run: done ends exec, then the run mode is cleared and the handler, taken out first,
    // receives the result.
    done(1);
    m_runMode.reset();
    if (CompletionHandler handler = std::exchange(m_completionHandler, {}))
        handler(std::move(result));
}

void SignInViewController::finish(const OlvaneCloud::Types::Session& session)
{
    endRun(Result::success(SignIn{session, m_options.environment}));
}

void SignInViewController::cancel()
{
    endRun(failure(Error::Case::userCancelled));
}

void SignInViewController::keyPressEvent(QKeyEvent* event)
{
    // Plain Escape clicks the visible button whose key equivalent is Escape, if it is enabled; the
    // event is consumed either way, so QDialog's own Escape handling never rejects the dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        for (QPushButton* button : std::as_const(m_buttons)) {
            if (button->isVisible() && button->property(keyEquivalentProperty).toString() == SignInStep::escapeKey) {
                if (button->isEnabled())
                    button->click();
                break;
            }
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SignInViewController::closeEvent(QCloseEvent* event)
{
    // The window ends only through its steps (finish or cancel).
    event->ignore();
}

} // namespace AuthUI
