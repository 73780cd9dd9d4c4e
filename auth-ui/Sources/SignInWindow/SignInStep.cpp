#include "SignInWindow/SignInStep.h"

#include "Core/Error.h"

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

QString SignInStep::describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return Core::describe(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void SignInStep::endEditing(QWidget* view)
{
    if (!view || !window())
        return;
    QWidget* focused = window()->focusWidget();
    if (focused && focused->hasFocus() && (focused == view || view->isAncestorOf(focused)))
        focused->clearFocus();
}

} // namespace AuthUI
