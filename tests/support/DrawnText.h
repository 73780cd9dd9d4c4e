#pragma once

// What a widget draws as text, read from its painting rather than from its properties:
// the widget is painted on a device that keeps every run of text the styles hand to
// the painter, after a menu's or button's '&' has been taken as a mnemonic mark.

#include <QStringList>

class QWidget;

namespace TestSupport {

// The text the widget, with its children, draws: the runs of each line joined, lines
// in the order they are drawn.
QStringList drawnText(QWidget* widget);

} // namespace TestSupport
