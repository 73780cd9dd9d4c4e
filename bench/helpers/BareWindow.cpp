// The start-up benchmark's anchor, as anyone would write it: a Qt Widgets program that
// shows one empty 1024x768 window. It reports "shown <peak resident KiB>" on standard
// output when the window is first painted, and ends there.

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

class Window : public QWidget {
protected:
    bool event(QEvent* event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::Paint) {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("shown %ld\n", usage.ru_maxrss);
            std::fflush(stdout);
            _exit(0);
        }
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
