/*
 * Keeps one shared content widget in a zero-margin layout; swapping takes the old one out of the
 * layout and unparents it before adding the new, and the destructor goes through the same path.
 */
#include "ContentHostingViewController.h"

#include <QVBoxLayout>

ContentHostingViewController::ContentHostingViewController(QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

ContentHostingViewController::~ContentHostingViewController()
{
    setContentViewController(nullptr);
}

void ContentHostingViewController::setContentViewController(std::shared_ptr<ContentViewController> content)
{
    if (content == m_content)
        return;
    if (m_content) {
        m_layout->removeWidget(m_content.get());
        m_content->hide();
        // Unparenting keeps Qt's deletion of the host's children from deleting content that others
        // still share.
        m_content->setParent(nullptr);
    }
    m_content = std::move(content);
    if (!m_content)
        return;
    m_layout->addWidget(m_content.get());
    m_content->show();
}
