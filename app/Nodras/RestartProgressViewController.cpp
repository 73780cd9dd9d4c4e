/*
 * Shows a centred bar without text that animates only between show and hide events, starting and
 * stopping the style's busy animation by switching the bar's range.
 */
#include "Nodras/RestartProgressViewController.h"

#include <QProgressBar>
#include <QVBoxLayout>

RestartProgressViewController::RestartProgressViewController(QWidget* parent)
    : QWidget(parent), m_progressIndicator(new QProgressBar(this))
{
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_progressIndicator, 0, Qt::AlignCenter);
    // Starts at rest because the widget is not yet shown; the first show event starts the
    // animation.
    setAnimating(false);
}

void RestartProgressViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setAnimating(true);
}

void RestartProgressViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    setAnimating(false);
}

void RestartProgressViewController::setAnimating(bool animating)
{
    m_isAnimating = animating;
    // An empty range is the style's busy animation; a range of one at its start is
    // an indicator at rest.
    if (animating) {
        m_progressIndicator->setRange(0, 0);
    } else {
        m_progressIndicator->setRange(0, 1);
        // Value 0 in the range 0..1 gives an empty, motionless bar.
        m_progressIndicator->setValue(0);
    }
}
