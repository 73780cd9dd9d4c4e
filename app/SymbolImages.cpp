/*
 * Each image is painted with antialiasing onto a transparent square pixmap, scaled by the
 * application's device pixel ratio so it stays sharp on dense screens. The icons take their ink
 * and paper colours from the application palette at the moment they are drawn; without an
 * application they fall back to black on white. A palette change therefore needs the images drawn
 * again.
 */
#include "SymbolImages.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace SymbolImages {

namespace {

QPixmap canvas(int size)
{
    // Example: ratio 2 and size 12 give 24 by 24 device pixels, painted in 12 by 12 logical units.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap status(Status status)
{
    QPixmap pixmap = canvas(12);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = status == Status::available ? QColor(0x34, 0xc7, 0x59) : QColor(0xff, 0x3b, 0x30);
    // The outline is the fill colour darkened by a factor of 1.3, which sets the light off from
    // its background.
    painter.setPen(QPen(color.darker(130), 1));
    painter.setBrush(color);
    // A 1-wide pen centred on half-pixel edges lands on whole pixels; the light spans 1 to 11 of
    // the 12.
    painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return pixmap;
}

QIcon personCropCircle()
{
    QPixmap pixmap = canvas(24);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = qGuiApp ? QGuiApplication::palette().color(QPalette::WindowText) : QColor(Qt::black);
    const QRectF circle(1.5, 1.5, 21, 21);
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QRectF(8.5, 5.5, 7, 7));
    QPainterPath shoulders;
    shoulders.addEllipse(QRectF(5, 14, 14, 10));
    QPainterPath inside;
    inside.addEllipse(circle.adjusted(1, 1, -1, -1));
    // The shoulders ellipse reaches below the ring; intersecting it with the circle inset by 1
    // clips the bust to just inside the ring.
    painter.drawPath(shoulders.intersected(inside));
    // Painting is finished before the pixmap is wrapped in the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon terminalFill()
{
    QPixmap pixmap = canvas(24);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = qGuiApp ? QGuiApplication::palette().color(QPalette::WindowText) : QColor(Qt::black);
    // The prompt is drawn in the window colour, so it reads as cut out of the filled terminal.
    const QColor paper = qGuiApp ? QGuiApplication::palette().color(QPalette::Window) : QColor(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(1.5, 3.5, 21, 17), 3, 3);
    QPen prompt(paper, 1.8);
    prompt.setCapStyle(Qt::RoundCap);
    prompt.setJoinStyle(Qt::RoundJoin);
    painter.setPen(prompt);
    // A chevron and an underscore form the prompt.
    painter.drawPolyline(QPolygonF{QPointF(6, 9), QPointF(9.5, 12), QPointF(6, 15)});
    painter.drawLine(QPointF(11.5, 15.5), QPointF(17, 15.5));
    painter.end();
    return QIcon(pixmap);
}

} // namespace SymbolImages
