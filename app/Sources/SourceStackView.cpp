/*
 * Sets the stack's layout to pack rows from the top left with no margins or gaps.
 */
#include "Sources/SourceStackView.h"

#include <QVBoxLayout>

SourceStackView::SourceStackView(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
}
