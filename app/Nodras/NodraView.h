#pragma once

#include "Storage/Nodra.h"

#include <QRectF>

class QPainter;

// One speaker's marker on the room map: the indicator at the marker's frame, tinted
// with the accent colour while selected. The map places and paints it.
class NodraView {
public:
    explicit NodraView(Storage::Nodra::SerialNumber identifier);

    const Storage::Nodra::SerialNumber& identifier() const { return m_identifier; }
    // "nodra" followed by the serial number.
    QString accessibilityIdentifier() const;

    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected) { m_isSelected = selected; }

    // In the map's coordinates.
    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame) { m_frame = frame; }
    // Whether the marker has a place on the map: one without is neither drawn nor hit
    // (its frame is then empty).
    bool isPlaced() const { return m_isPlaced; }
    void setPlaced(bool placed) { m_isPlaced = placed; }

    void paint(QPainter& painter) const;

private:
    Storage::Nodra::SerialNumber m_identifier;
    bool m_isSelected = false;
    bool m_isPlaced = false;
    QRectF m_frame;
};
