#pragma once

#include <functional>

// The application's main thread: the one that owns the model and the views.
namespace Core::MainThread {

// Queues the work on the main thread's event loop; it runs on a later turn, also
// when posted from the main thread itself. Work posted from one thread runs in order.
void post(std::function<void()> work);

// Whether the caller runs on the main thread.
bool isCurrent();

// A deleter for a shared object of the main thread whose last owner may let go of it
// on another thread: the object is destroyed on the main thread, at once when that is
// where it is let go, else on a later turn, so its destruction never overlaps work of
// its own that runs there.
struct Deleter {
    template <typename T>
    void operator()(T* object) const
    {
        if (isCurrent())
            delete object;
        else
            post([object] { delete object; });
    }
};

} // namespace Core::MainThread
