/*
 * The container holds a shared content widget in an inner zero-margin layout.
 * setContentViewController() takes a copy of the transition, calls it with the before stage,
 * detaches the old content (hidden and unparented), adds and shows the new one, then calls it with
 * the after stage. The destructor detaches the current content too, so its shared owners alone
 * decide when it goes.
 */
#include "TransitioningViewController.h"

#include <QVBoxLayout>

TransitioningViewController::TransitioningViewController(QWidget* parent)
    : QWidget(parent), m_contentView(new QWidget(this)), m_contentLayout(new QVBoxLayout(m_contentView))
{
    m_contentView->setObjectName(QStringLiteral("contentView"));
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentView);
}

TransitioningViewController::~TransitioningViewController()
{
    // Handed back, not destroyed with the container.
    if (m_contentViewController) {
        m_contentLayout->removeWidget(m_contentViewController.get());
        m_contentViewController->hide();
        // Left parented, the widget would be deleted by QWidget's destructor while shared pointers
        // still hold it.
        m_contentViewController->setParent(nullptr);
    }
}

void TransitioningViewController::setContentViewController(std::shared_ptr<QWidget> contentViewController)
{
    // Setting the same content again calls no transition.
    if (contentViewController == m_contentViewController)
        return;
    // The local keeps the old content alive through both transition calls, even if the container
    // was its last owner.
    const std::shared_ptr<QWidget> outgoing = std::exchange(m_contentViewController, std::move(contentViewController));
    QWidget* incoming = m_contentViewController.get();
    // A copy: the transition may be replaced from inside its own call.
    const std::optional<Transition> transition = m_transition;
    if (transition && transition->updateViews)
        transition->updateViews(outgoing.get(), incoming, Transition::Stage::before);
    if (outgoing) {
        m_contentLayout->removeWidget(outgoing.get());
        outgoing->hide();
        outgoing->setParent(nullptr);
    }
    if (incoming) {
        m_contentLayout->addWidget(incoming);
        incoming->show();
    }
    // At this stage the new content is laid out and shown, and the old one is detached.
    if (transition && transition->updateViews)
        transition->updateViews(outgoing.get(), incoming, Transition::Stage::after);
}
