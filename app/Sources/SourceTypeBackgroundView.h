#pragma once

#include <QWidget>

// The area of the sources pane that holds the source type's heading and controls. It
// draws nothing of its own: what is behind it shows through.
class SourceTypeBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit SourceTypeBackgroundView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
