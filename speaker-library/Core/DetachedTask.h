#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace Core {

// Lets a coroutine run on without anyone awaiting it: it stays alive until it ends,
// and its failure goes to onFailure (which should log it) instead of being lost.
void runDetached(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onFailure);

} // namespace Core
