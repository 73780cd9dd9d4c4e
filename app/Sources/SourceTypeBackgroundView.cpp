/*
 * Makes the header area transparent by turning off background filling and painting.
 */
#include "Sources/SourceTypeBackgroundView.h"

SourceTypeBackgroundView::SourceTypeBackgroundView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

void SourceTypeBackgroundView::paintEvent(QPaintEvent*) {}
