#pragma once

#include "Core/Error.h"
#include "Errors/ErrorAttributes.h"

#include <exception>

// An error that knows whether retrying may help. Retry loops and reconnecting
// sessions ask any failure through attributedError() / isTransient().
class AttributedError : public Core::Error {
public:
    virtual ErrorAttributes attributes() const = 0;

    // Its own attributes contain transient; no interpretation, no log line.
    bool isTransient() const { return attributes().contains(ErrorAttributes::transient()); }
};

// The error seen as an AttributedError, or nullptr (after a debug line naming the
// error's type) when it is not one. The pointer refers into the given error.
const AttributedError* attributedError(const std::exception& error);
// Same for a captured failure; anything that is not a std::exception gives nullptr.
// The pointer stays valid while the exception_ptr lives.
const AttributedError* attributedError(const std::exception_ptr& error);

// Whether the failure may pass when the operation is tried again.
bool isTransient(const std::exception& error);
bool isTransient(const std::exception_ptr& error);
