#pragma once

class QWidget;

namespace WindowPlacement {

// Moves the window, frame included, to the middle of its screen's free area.
void centerOnScreen(QWidget* window);

} // namespace WindowPlacement
