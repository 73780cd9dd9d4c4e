/*
 * Gives steps the two key characters, a weakly held context, and a way to end a view's editing by
 * taking its focus away.
 */
#include "SignInWindow/SignInStep.h"

namespace AuthUI {

const QString SignInStep::returnKey = QString(QChar(13));
const QString SignInStep::escapeKey = QString(QChar(27));

SignInStep::SignInStep(QWidget* parent) : QWidget(parent) {}

SignInStep::~SignInStep() = default;

void SignInStep::setContext(SignInStepContext* context)
{
    m_context = SignInStepContext::Weak(context);
}

QWidget* SignInStep::optionsView()
{
    return nullptr;
}

void SignInStep::endEditing(QWidget* view)
{
    if (!view || !window())
        return;
    QWidget* focused = window()->focusWidget();
    // Only focus inside the view is cleared; other widgets keep theirs.
    if (focused && focused->hasFocus() && (focused == view || view->isAncestorOf(focused)))
        focused->clearFocus();
}

} // namespace AuthUI
