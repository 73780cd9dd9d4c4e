/*
 * Implements the pop-up panel. setContentWidget swaps its single child and sizes the frame to fit
 * it. show places the frame under the anchor's bottom-left corner. trackPress installs an
 * application-wide event filter that reports mouse moves and the next release as signals, until
 * that release or hiding the panel removes the filter.
 */
#include "SignInWindow/Popover.h"

#include <QApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace AuthUI {

Popover::Popover(QWidget* parent) : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
}

void Popover::setContentWidget(QWidget* content)
{
    if (content == m_content)
        return;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        layout()->addWidget(content);
        content->show();
        setContentSize(content->size());
    }
}

void Popover::setContentSize(const QSize& size)
{
    const QMargins margins = layout()->contentsMargins();
    // Adds the layout margins, one pixel on each side, so 200×100 content gives a 202×102 panel.
    resize(size.width() + margins.left() + margins.right(), size.height() + margins.top() + margins.bottom());
}

void Popover::show(QWidget* anchor)
{
    m_anchor = anchor;
    if (anchor)
        move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    Q_EMIT aboutToShow();
    QFrame::show();
}

void Popover::trackPress()
{
    if (m_tracking)
        return;
    m_tracking = true;
    qApp->installEventFilter(this);
}

void Popover::stopTracking()
{
    if (!m_tracking)
        return;
    m_tracking = false;
    qApp->removeEventFilter(this);
}

bool Popover::eventFilter(QObject* watched, QEvent* event)
{
    if (m_tracking && watched->isWidgetType()) {
        if (event->type() == QEvent::MouseMove) {
            Q_EMIT pressMoved();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            stopTracking();
            Q_EMIT pressReleased();
        }
    }
    return QFrame::eventFilter(watched, event);
}

void Popover::mousePressEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    const bool onAnchor = m_anchor && m_anchor->rect().contains(m_anchor->mapFromGlobal(global));
    // A Qt::Popup replays the click that closes it to the widget underneath; turning that off only
    // for the anchor keeps the anchor from reopening the panel at once.
    setAttribute(Qt::WA_NoMouseReplay, onAnchor);
    QFrame::mousePressEvent(event);
}

void Popover::hideEvent(QHideEvent* event)
{
    stopTracking();
    Q_EMIT aboutToClose();
    QFrame::hideEvent(event);
}

} // namespace AuthUI
