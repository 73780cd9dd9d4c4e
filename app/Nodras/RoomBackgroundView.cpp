/*
 * Paints the backdrop colour and gives every child widget that is not a window the same centred
 * square, whenever the view resizes or a child is added.
 */
#include "Nodras/RoomBackgroundView.h"

#include "Nodras/RoomMapAssets.h"

#include <QChildEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int margin = 20;
constexpr int minimumSide = 100;
} // namespace

RoomBackgroundView::RoomBackgroundView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(minimumSide, minimumSide);
}

QRect RoomBackgroundView::mapGeometry(const QSize& size)
{
    // Example: a 300×200 view gives 200 − 40 = 160, so the square is 160 wide at (70, 20); a 90×90
    // size gives the 100 minimum at (−5, −5).
    const int side = std::max(minimumSide, std::min(size.width(), size.height()) - 2 * margin);
    return QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

void RoomBackgroundView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), RoomMapAssets::roomBackground());
}

void RoomBackgroundView::resizeEvent(QResizeEvent*)
{
    layOutChildren();
}

void RoomBackgroundView::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // A new child gets its square at once, without waiting for a resize.
    if (event->type() == QEvent::ChildAdded)
        layOutChildren();
}

void RoomBackgroundView::layOutChildren()
{
    const QRect square = mapGeometry(size());
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            widget->setGeometry(square);
    }
}
