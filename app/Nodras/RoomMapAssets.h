#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The room map's named colours and its speaker indicator, drawn here rather than
// taken from an icon theme.
namespace RoomMapAssets {

QColor roomFill();
QColor roomStroke();
QColor roomBackground();
QColor nodraIndicator();
// The tint of a selected marker: the desktop's accent (highlight) colour.
QColor selectedNodraIndicator();

// The speaker indicator, a template shape drawn in the tint, scaled to fit the rect.
void drawNodraIndicator(QPainter& painter, const QRectF& rect, const QColor& tint);

} // namespace RoomMapAssets
