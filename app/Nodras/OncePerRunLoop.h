#pragma once

#include <QObject>

#include <functional>

class QThread;

// Merges update requests into one update per turn of an event loop: the first
// request schedules the handler for the loop's next turn, later ones until then
// are folded into it. Nothing runs once the coalescer is gone.
class OncePerRunLoop : public QObject {
    Q_OBJECT
public:
    // Schedules on the event loop of runLoop (the calling thread's when null).
    OncePerRunLoop(QThread* runLoop, std::function<void()> updateHandler);

    void requestUpdate();
    bool didScheduleUpdate() const { return m_didScheduleUpdate; }

private:
    std::function<void()> m_updateHandler;
    bool m_didScheduleUpdate = false;
};
