/*
 * Lends a row the text baseline of a chosen inner control, mapped into the group's coordinates.
 */
#include "Sources/VolumeControlsContainer.h"

#include <QFontMetrics>

VolumeControlsContainer::VolumeControlsContainer(QWidget* parent) : QWidget(parent) {}

int VolumeControlsContainer::centredBaseline(const QWidget& widget)
{
    const QFontMetrics metrics = widget.fontMetrics();
    // Example: height 20, font height 14, ascent 11 gives (20 - 14) / 2 + 11 = 14.
    return (widget.height() - metrics.height()) / 2 + metrics.ascent();
}

int VolumeControlsContainer::lastBaseline() const
{
    QWidget* view = m_viewForLastBaseline;
    // A view outside the group cannot be mapped, and a deleted view reads as null; both fall back
    // to the group's own baseline.
    if (view && view != this && isAncestorOf(view))
        return view->mapTo(this, QPoint(0, centredBaseline(*view))).y();
    return centredBaseline(*this);
}
