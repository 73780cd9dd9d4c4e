#pragma once

#include <functional>
#include <memory>

class QObject;

// The application's main thread: the one that owns the model and the views.
namespace Core::MainThread {

// Queues the work on the main thread's event loop; it runs on a later turn, also
// when posted from the main thread itself. Work posted from one thread runs in order.
// Where there is no application, none yet or none any more, nothing will run the
// work: it is destroyed unrun. Work still queued when the application goes is
// destroyed unrun as well, on the main thread.
void post(std::function<void()> work);
// The same for work on the object's behalf: it is dropped when the object is gone by
// the time it would run.
void post(QObject* context, std::function<void()> work);

// Whether the caller runs on the main thread.
bool isCurrent();

// A deleter for a shared object of the main thread whose last owner may let go of it
// on another thread. The object is destroyed where nothing else of the main thread's
// can run beside its destruction: at once on the main thread, on a later turn of it
// when let go elsewhere, at once where there is no application any more, and with
// the application at the latest when its loop has ended.
//
// Until that deletion runs the object is unowned. So whatever may reach such an
// object other than through an owner (the radio's events, the expiry of its own time
// limit, a call that runs a callback which may let go of the last owner) first takes
// weak_from_this().lock(), drops the call when that is empty, and holds the reference
// until it returns. A call through an owner that goes into the radio holds the object
// as well: a radio may report inside the call, and what hears the report may let go
// of that owner.
struct Deleter {
    template <typename T>
    void operator()(T* object) const
    {
        if (isCurrent()) {
            delete object;
            return;
        }
        // The work owns the object, so work that never runs still destroys it. Not a
        // shared_ptr<T>: that would hand weak_from_this() a new owner.
        auto owned = std::make_shared<std::unique_ptr<T>>(object);
        post([owned] { owned->reset(); });
    }
};

} // namespace Core::MainThread
