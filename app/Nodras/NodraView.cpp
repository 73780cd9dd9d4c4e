/*
 * Names one speaker's marker for accessibility and paints its indicator inside the frame the map
 * gave it, in the selected or the plain tint.
 */
#include "Nodras/NodraView.h"

#include "Nodras/RoomMapAssets.h"

NodraView::NodraView(Storage::Nodra::SerialNumber identifier) : m_identifier(std::move(identifier)) {}

QString NodraView::accessibilityIdentifier() const
{
    return QStringLiteral("nodra") + m_identifier.rawValue();
}

void NodraView::paint(QPainter& painter) const
{
    RoomMapAssets::drawNodraIndicator(painter, m_frame,
                                      m_isSelected ? RoomMapAssets::selectedNodraIndicator()
                                                   : RoomMapAssets::nodraIndicator());
}
