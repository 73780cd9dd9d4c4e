/*
 * Fills the sidebar's two slots. setSourceViewController and setContentViewController both go
 * through replace, which takes the old controller out of the layout and unparents it. It then
 * inserts the new one with stretch 1, the source at the top and the content at the bottom.
 */
#include "Nodras/SettingsContentHostingViewController.h"

#include "ContentViewController.h"

#include <QVBoxLayout>

SettingsContentHostingViewController::SettingsContentHostingViewController(QWidget* parent)
    : QWidget(parent), m_stackView(new QVBoxLayout(this))
{
    m_stackView->setContentsMargins(0, 0, 0, 0);
    m_stackView->setSpacing(0);
}

void SettingsContentHostingViewController::setSourceViewController(ContentViewController* controller)
{
    replace(m_sourceViewController, controller, true);
}

void SettingsContentHostingViewController::setContentViewController(ContentViewController* controller)
{
    replace(m_contentViewController, controller, false);
}

void SettingsContentHostingViewController::replace(QPointer<ContentViewController>& slot,
                                                   ContentViewController* controller, bool atTop)
{
    // Setting the controller that is already held does nothing, so it is neither removed nor added
    // again.
    if (slot == controller)
        return;
    if (slot) {
        m_stackView->removeWidget(slot);
        slot->hide();
        slot->setParent(nullptr);
    }
    slot = controller;
    if (!controller)
        return;
    // Equal shares, as the two slots fill the sidebar alike.
    if (atTop)
        m_stackView->insertWidget(0, controller, 1);
    else
        m_stackView->addWidget(controller, 1);
    controller->show();
}
