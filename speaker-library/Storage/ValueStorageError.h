#pragma once

#include "Errors/AttributedError.h"

namespace Storage {

// Thrown by ValueStorage::wait when no element arrives in time. Transient: the
// same wait may succeed later.
class ValueStorageError : public AttributedError {
public:
    enum class Case { timeout };

    explicit ValueStorageError(Case errorCase = Case::timeout) : m_case(errorCase) {}

    Case errorCase() const { return m_case; }

    QString typeName() const override { return QStringLiteral("ValueStorageError"); }
    QString description() const override { return QStringLiteral("ValueStorageError.timeout"); }
    ErrorAttributes attributes() const override { return ErrorAttributes::transient(); }

    friend bool operator==(const ValueStorageError& a, const ValueStorageError& b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

inline size_t qHash(const ValueStorageError& error, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(error.errorCase()), seed);
}

} // namespace Storage
