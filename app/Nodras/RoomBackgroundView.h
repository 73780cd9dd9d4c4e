#pragma once

#include <QWidget>

// The backdrop behind the room map: paints the background colour and keeps each
// child (the map) a centred square, 20 points clear of every edge, at least 100
// points wide.
class RoomBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit RoomBackgroundView(QWidget* parent = nullptr);

    // The square a child gets in a backdrop of the size.
    static QRect mapGeometry(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void layOutChildren();
};
