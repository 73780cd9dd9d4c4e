#pragma once

#include <QPointer>
#include <QWidget>

// Groups a row's volume controls and lends the row the baseline of one of them, so the
// row's title can line up with that control's text rather than with the group's box.
class VolumeControlsContainer : public QWidget {
    Q_OBJECT
public:
    explicit VolumeControlsContainer(QWidget* parent = nullptr);

    // The control whose baseline is the group's; none: the group's own.
    QWidget* viewForLastBaseline() const { return m_viewForLastBaseline; }
    void setViewForLastBaseline(QWidget* view) { m_viewForLastBaseline = view; }

    // The last baseline, in the group's coordinates: that of viewForLastBaseline when it
    // is set and sits inside the group, else where a line of the group's own font
    // would sit when centred in it.
    int lastBaseline() const;

    // Where a line of the widget's font sits when centred in the widget, in its own
    // coordinates.
    static int centredBaseline(const QWidget& widget);

private:
    QPointer<QWidget> m_viewForLastBaseline;
};
