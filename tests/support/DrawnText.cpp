/*
 * Captures the text a widget paints by rendering it onto an off-screen device whose engine draws
 * nothing and only records text items. drawnText() sizes the device to the widget, renders onto it
 * and reads back the engine's lines. The engine joins runs that continue one another into one
 * line. It compares their positions in device coordinates, so runs from children painted at their
 * own offsets line up with the rest.
 */
#include "DrawnText.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QTextItem>
#include <QWidget>

namespace TestSupport {

namespace {

// Keeps the text, draws nothing else. Runs on one baseline, each starting where the
// one before ended, are parts of one line (a mnemonic's underlined letter is a run of
// its own).
class RecordingEngine final : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}

    void drawTextItem(const QPointF& origin, const QTextItem& item) override
    {
        // Both ends are mapped through the painter's device transform, because origin is given in
        // painter coordinates, which can be translated differently from one item to the next.
        const QPointF start = painter()->deviceTransform().map(origin);
        // A run continues the last line when it starts within half a pixel of where the last run
        // ended, on both axes: after a run ending at (40, 12), one starting at (40.2, 12) is
        // appended to that line, while one at (0, 30) starts a new line.
        const bool continues = !lines.isEmpty() && qAbs(start.y() - m_end.y()) < 0.5 && qAbs(start.x() - m_end.x()) < 0.5;
        if (continues)
            lines.last() += item.text();
        else
            lines.append(item.text());
        m_end = painter()->deviceTransform().map(origin + QPointF(item.width(), 0));
    }

    QStringList lines;

private:
    QPointF m_end;
};

class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    QStringList lines() const { return m_engine.lines; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Millimetres follow from 96 dots per inch and 25.4 mm per inch: width × 25.4 / 96,
            // kept in integers as × 254 / 960, so 960 pixels give 254 mm.
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    mutable RecordingEngine m_engine;
    QSize m_size;
};

} // namespace

QStringList drawnText(QWidget* widget)
{
    widget->ensurePolished();
    // expandedTo keeps each side at least 1, so a widget of zero size still renders onto a device
    // with a non-empty size.
    RecordingDevice device(widget->size().expandedTo(QSize(1, 1)));
    widget->render(&device);
    return device.lines();
}

} // namespace TestSupport
