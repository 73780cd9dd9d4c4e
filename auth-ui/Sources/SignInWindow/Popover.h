#pragma once

#include <QFrame>
#include <QPointer>

namespace AuthUI {

// A transient pop-up panel shown below an anchor widget, holding one content
// widget at a time. It closes when the user clicks outside it; a click on the
// anchor only closes it (it is not passed on), so the anchor toggles the panel.
class Popover : public QFrame {
    Q_OBJECT
public:
    explicit Popover(QWidget* parent = nullptr);

    QWidget* contentWidget() const { return m_content; }
    // Takes the content over; the previous content is deleted.
    void setContentWidget(QWidget* content);
    // Sizes the panel to hold content of that size.
    void setContentSize(const QSize& size);

    void show(QWidget* anchor);
    bool isShown() const { return isVisible(); }

    // Follows the mouse until the next button release, reporting its moves and that
    // release wherever they happen (a press on the anchor that opened the panel
    // goes on as a drag into it).
    void trackPress();

Q_SIGNALS:
    void aboutToShow();
    void aboutToClose();
    void pressMoved();
    void pressReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stopTracking();

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_anchor;
    bool m_tracking = false;
};

} // namespace AuthUI
