#include "Nodras/RoomMapAssets.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace RoomMapAssets {

QColor roomFill()
{
    return QColor(0xe8, 0xec, 0xf1);
}

QColor roomStroke()
{
    return QColor(0xb4, 0xbc, 0xc6);
}

QColor roomBackground()
{
    return QColor(0xf6, 0xf7, 0xf9);
}

QColor nodraIndicator()
{
    return QColor(0x4a, 0x4f, 0x57);
}

QColor selectedNodraIndicator()
{
    return qGuiApp ? QGuiApplication::palette().color(QPalette::Highlight) : QColor(0x00, 0x7a, 0xff);
}

void drawNodraIndicator(QPainter& painter, const QRectF& rect, const QColor& tint)
{
    // A ring with a dot in its middle, proportional to the rect's smaller side.
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal ring = std::max<qreal>(1.0, side * 0.12);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tint, ring));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(square.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    const qreal dot = side * 0.4;
    painter.drawEllipse(QRectF(square.center().x() - dot / 2, square.center().y() - dot / 2, dot, dot));
    painter.restore();
}

} // namespace RoomMapAssets
