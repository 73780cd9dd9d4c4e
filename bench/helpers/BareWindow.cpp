// The start-up benchmark's anchor, as anyone would write it: a Qt Widgets program that
// shows one empty 1024x768 window. It reports "shown <peak resident KiB>" on standard
// output when the window is first painted, and ends there.

#include "ShownReport.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    bool event(QEvent* event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint)
            reportShown();
        return handled;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Window window;
    window.resize(1024, 768);
    window.show();
    return QApplication::exec();
}
