#pragma once

#include <QString>

namespace Core {

// A fresh random (version 4) UUID as upper-case text, "8-4-4-4-12" hex digits, for
// matching answers to requests and lines of the log to each other. Not secret: it comes
// from the process's seeded generator, without a system call per identifier.
QString newRequestIdentifier();

} // namespace Core
