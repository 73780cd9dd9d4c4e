#include "Nodras/RoomMapAssets.h"

#include <QGuiApplication>
#include <QPainter>
#include <QImage>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <vector>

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

namespace {

// The indicator in the square of the given side whose top left is the origin.
void drawIndicatorShape(QPainter& painter, qreal side, const QColor& tint)
{
    const qreal ring = std::max<qreal>(1.0, side * 0.12);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tint, ring));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(ring / 2, ring / 2, side - ring, side - ring));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    const qreal dot = side * 0.4;
    painter.drawEllipse(QRectF(side / 2 - dot / 2, side / 2 - dot / 2, dot, dot));
}

// The indicator drawn once per tint, size and pixel ratio: a map repaints all its
// markers on every change, and stroking antialiased ellipses would be most of that.
// Painting runs on the main thread only.
const QImage& indicatorImage(qreal side, const QColor& tint, qreal pixelRatio)
{
    struct Entry {
        qreal side;
        QRgb tint;
        qreal pixelRatio;
        QImage image;
    };
    // A map shows its markers in one size and two tints; a few sizes stay from resizing.
    constexpr std::size_t capacity = 8;
    static std::vector<Entry> cache;
    for (const Entry& entry : cache) {
        if (entry.side == side && entry.tint == tint.rgba() && entry.pixelRatio == pixelRatio)
            return entry.image;
    }
    if (cache.size() == capacity)
        cache.erase(cache.begin());
    const int pixels = int(std::ceil(side * pixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawIndicatorShape(painter, side, tint);
    painter.end();
    cache.push_back(Entry { side, tint.rgba(), pixelRatio, std::move(image) });
    return cache.back().image;
}

} // namespace

void drawNodraIndicator(QPainter& painter, const QRectF& rect, const QColor& tint)
{
    // A ring with a dot in its middle, proportional to the rect's smaller side.
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const qreal pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A marker larger than a map's usual ones is drawn directly rather than kept.
    if (side * pixelRatio > 512) {
        painter.save();
        painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
        drawIndicatorShape(painter, side, tint);
        painter.restore();
        return;
    }
    painter.drawImage(QPointF(rect.center().x() - side / 2, rect.center().y() - side / 2),
                      indicatorImage(side, tint, pixelRatio));
}

} // namespace RoomMapAssets
