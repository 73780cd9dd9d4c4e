#include "Nodras/RoomMapView.h"

#include "Nodras/RoomMapAssets.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

bool isFinite(const QRectF& frame)
{
    return std::isfinite(frame.x()) && std::isfinite(frame.y()) && std::isfinite(frame.width())
        && std::isfinite(frame.height()) && std::isfinite(frame.right()) && std::isfinite(frame.bottom());
}

} // namespace

RoomMapView::RoomMapView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void RoomMapView::setNodras(Nodras nodras)
{
    for (auto it = m_nodraViews.begin(); it != m_nodraViews.end();) {
        if (!nodras.contains(it.key()))
            it = m_nodraViews.erase(it);
        else
            ++it;
    }
    for (auto it = nodras.cbegin(); it != nodras.cend(); ++it) {
        if (!m_nodraViews.contains(it.key()))
            m_nodraViews.insert(it.key(), NodraView(it.key()));
    }
    m_nodras = std::move(nodras);
    updateNodraViewPositions();
    updateNodraViewSelection();
}

void RoomMapView::setSelectedNodraIdentifier(std::optional<SerialNumber> identifier)
{
    const bool changed = identifier != m_selectedNodraIdentifier;
    m_selectedNodraIdentifier = identifier;
    if (changed)
        updateNodraViewSelection();
    m_selectedNodraPublished.set(std::move(identifier));
}

std::optional<RoomMapView::SerialNumber> RoomMapView::nodraIdentifier(const QPointF& point) const
{
    for (auto it = m_nodraViews.cbegin(); it != m_nodraViews.cend(); ++it) {
        if (it->isPlaced() && it->frame().contains(point))
            return it.key();
    }
    return std::nullopt;
}

const NodraView* RoomMapView::nodraView(const SerialNumber& identifier) const
{
    const auto it = m_nodraViews.constFind(identifier);
    return it == m_nodraViews.cend() ? nullptr : &*it;
}

double RoomMapView::referenceRadius() const
{
    return 0.85 * 0.5 * std::min(width(), height());
}

void RoomMapView::updateNodraViewPositions()
{
    // The one place where positions become geometry: y grows upwards on the map and
    // downwards on the screen.
    const double radius = referenceRadius();
    const double side = 0.2 * radius;
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (auto it = m_nodraViews.begin(); it != m_nodraViews.end(); ++it) {
        const auto nodra = m_nodras.constFind(it.key());
        if (nodra == m_nodras.cend())
            continue;
        const QPointF markerCentre = centre + QPointF(nodra->position.x * radius, -nodra->position.y * radius);
        const QRectF frame(markerCentre.x() - side / 2, markerCentre.y() - side / 2, side, side);
        // A position that is not a number (or one that overflows on the way, as from a
        // vanishing reference radius) has no place: QRectF would answer true to every
        // hit test against NaN edges.
        const bool placed = isFinite(frame);
        it->setPlaced(placed);
        it->setFrame(placed ? frame : QRectF());
    }
    update();
}

void RoomMapView::updateNodraViewSelection()
{
    bool changed = false;
    for (auto it = m_nodraViews.begin(); it != m_nodraViews.end(); ++it) {
        const bool selected = m_selectedNodraIdentifier == it.key();
        if (it->isSelected() != selected) {
            it->setSelected(selected);
            changed = true;
        }
    }
    if (changed)
        update();
}

void RoomMapView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-point outline inside the square.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(RoomMapAssets::roomStroke(), 1));
    painter.setBrush(RoomMapAssets::roomFill());
    painter.drawEllipse(circle);
    // Markers far outside the map are skipped too: they cannot be seen, and painting
    // at enormous coordinates is not something to rely on.
    const QRectF bounds = rect();
    for (const NodraView& nodraView : std::as_const(m_nodraViews)) {
        if (nodraView.isPlaced() && nodraView.frame().intersects(bounds))
            nodraView.paint(painter);
    }
}

void RoomMapView::resizeEvent(QResizeEvent*)
{
    updateNodraViewPositions();
}

void RoomMapView::mousePressEvent(QMouseEvent* event)
{
    setSelectedNodraIdentifier(nodraIdentifier(event->position()));
}
