#pragma once

#include "Core/Published.h"
#include "SignInWindow/SignInStepContext.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace AuthUI {

// One step of the sign-in window: a view, the actions the window shows on its
// buttons, and an optional options view the window puts in the place of its third
// button. The window sets the context while the step is current.
class SignInStep : public QWidget {
    Q_OBJECT
public:
    // One button's worth of behaviour. The window follows the title, key equivalent
    // and enabled state for as long as the action is shown.
    class Action {
    public:
        using Function = std::function<void(SignInStepContext& context)>;

        Action(QString title, Function action) : title(std::move(title)), action(std::move(action)) {}

        Core::Published<QString> title;
        // One character (returnKey, escapeKey, ...) or empty for none.
        Core::Published<QString> keyEquivalent{QString()};
        Function action;
        Core::Published<bool> isEnabled{true};
    };
    using Actions = QList<std::shared_ptr<Action>>;

    static const QString returnKey; // the character of code 13
    static const QString escapeKey; // the character of code 27

    ~SignInStep() override;

    SignInStepContext* context() const { return m_context.get(); }
    virtual void setContext(SignInStepContext* context);

    Actions actions() const { return m_actions.value(); }
    void setActions(Actions actions) { m_actions.set(std::move(actions)); }
    // The current list at once, then every change.
    Core::Publisher<Actions> actionsPublisher() const { return m_actions.publisher(); }

    // None unless a step has one; the step keeps owning it while the window shows it.
    virtual QWidget* optionsView();

    // Ends the editing of the view (or a view inside it) when it has the focus of
    // the step's window, so that what was typed is final.
    void endEditing(QWidget* view);

protected:
    explicit SignInStep(QWidget* parent = nullptr);

private:
    SignInStepContext::Weak m_context;
    Core::Published<Actions> m_actions;
};

} // namespace AuthUI
