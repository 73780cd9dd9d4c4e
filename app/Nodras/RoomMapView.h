#pragma once

#include "Nodras/NodraView.h"

#include "Core/Published.h"
#include "Geometry/InterfacePosition.h"
#include "Storage/Nodra.h"

#include <QHash>
#include <QWidget>

#include <memory>
#include <optional>

class NodraSession;

// A room drawn as a filled circle with a marker per speaker at its interface
// position (x to the right, y upwards, 1 = the circle's reference radius R, which is
// 0.85 of the half side). Markers are kept while their speaker stays; a click
// selects the marker under it, or none.
class RoomMapView : public QWidget {
    Q_OBJECT
public:
    using SerialNumber = Storage::Nodra::SerialNumber;

    struct Nodra {
        NodraGeometry::InterfacePosition position;
        std::shared_ptr<NodraSession> session;
    };
    using Nodras = QHash<SerialNumber, Nodra>;

    explicit RoomMapView(QWidget* parent = nullptr);

    const Nodras& nodras() const { return m_nodras; }
    // Adds and removes markers, then places them and shows the selection.
    void setNodras(Nodras nodras);

    std::optional<SerialNumber> selectedNodraIdentifier() const { return m_selectedNodraIdentifier; }
    // Publishes every value set, repeats included; the markers follow changes only.
    void setSelectedNodraIdentifier(std::optional<SerialNumber> identifier);
    Core::Publisher<std::optional<SerialNumber>> selectedNodraIdentifierPublisher() const
    {
        return m_selectedNodraPublished.publisher();
    }

    // The speaker whose marker holds the point (map coordinates), if any.
    std::optional<SerialNumber> nodraIdentifier(const QPointF& point) const;
    // The marker of the speaker, while it is on the map.
    const NodraView* nodraView(const SerialNumber& identifier) const;

    // The reference radius R and a marker's side for the current size.
    double referenceRadius() const;
    double markerSide() const { return 0.2 * referenceRadius(); }

    void updateNodraViewPositions();
    void updateNodraViewSelection();

    QSize minimumSizeHint() const override { return {100, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    Nodras m_nodras;
    QHash<SerialNumber, NodraView> m_nodraViews;
    std::optional<SerialNumber> m_selectedNodraIdentifier;
    Core::Published<std::optional<SerialNumber>> m_selectedNodraPublished{std::nullopt};
};
