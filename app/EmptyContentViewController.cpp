/*
 * Builds the placeholder content view: one label, centred, in plain text and dimmed through the
 * palette's placeholder role, filling a vertical layout.
 */
#include "EmptyContentViewController.h"

#include <QLabel>
#include <QVBoxLayout>

EmptyContentViewController::EmptyContentViewController(QWidget* parent)
    : ContentViewController(parent), m_placeholderLabel(new QLabel(this))
{
    m_placeholderLabel->setObjectName(QStringLiteral("placeholderLabel"));
    m_placeholderLabel->setAlignment(Qt::AlignCenter);
    // Plain text, so whatever its user sets is never read as markup.
    m_placeholderLabel->setTextFormat(Qt::PlainText);
    m_placeholderLabel->setForegroundRole(QPalette::PlaceholderText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_placeholderLabel);
}
