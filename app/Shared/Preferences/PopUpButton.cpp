/*
 * Frames the combo box only while the pointer is over it when the flag is on; otherwise it stays
 * framed.
 */
#include "Shared/Preferences/PopUpButton.h"

void PopUpButton::setShowsBorderOnlyWhileMouseIsInside(bool flag)
{
    m_showsBorderOnlyWhileMouseIsInside = flag;
    // Applies the flag at once: off frames the button, on frames it only if the pointer is already
    // over it.
    setFrame(!flag || underMouse());
}

void PopUpButton::enterEvent(QEnterEvent* event)
{
    QComboBox::enterEvent(event);
    if (m_showsBorderOnlyWhileMouseIsInside)
        setFrame(true);
}

void PopUpButton::leaveEvent(QEvent* event)
{
    QComboBox::leaveEvent(event);
    if (m_showsBorderOnlyWhileMouseIsInside)
        setFrame(false);
}
