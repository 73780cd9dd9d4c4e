#pragma once

#include <functional>

// The application's main thread: the one that owns the model and the views.
namespace Core::MainThread {

// Queues the work on the main thread's event loop; it runs on a later turn, also
// when posted from the main thread itself. Work posted from one thread runs in order.
void post(std::function<void()> work);

// Whether the caller runs on the main thread.
bool isCurrent();

} // namespace Core::MainThread
