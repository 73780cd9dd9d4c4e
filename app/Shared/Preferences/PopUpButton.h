#pragma once

#include <QComboBox>

// A pop-up button whose border may show only while the mouse is inside it, as a
// quiet control in a table row does.
class PopUpButton : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    bool showsBorderOnlyWhileMouseIsInside() const { return m_showsBorderOnlyWhileMouseIsInside; }
    void setShowsBorderOnlyWhileMouseIsInside(bool flag);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_showsBorderOnlyWhileMouseIsInside = false;
};
