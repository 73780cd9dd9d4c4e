#pragma once

#include <QPushButton>

namespace AuthUI {

// The button that shows the chosen region's calling code. Pressing it (mouse or
// keyboard) starts the region picker instead of clicking.
class RegionPopUpButton : public QPushButton {
    Q_OBJECT
public:
    explicit RegionPopUpButton(QWidget* parent = nullptr);

Q_SIGNALS:
    void pressBegan();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace AuthUI
