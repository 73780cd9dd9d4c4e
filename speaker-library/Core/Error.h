#pragma once

#include <QString>

#include <exception>
#include <string>

namespace Core {

// Base of every error the system throws. Log lines and error attributes name an
// error by its bare type name ("InternalError"), so each error says its own.
class Error : public std::exception {
public:
    // The error's type name without namespaces.
    virtual QString typeName() const = 0;
    // What a log line shows for the error; the type name unless a type says more.
    virtual QString description() const { return typeName(); }

    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};

// Name of any exception's type without namespaces: Core::Error's own name, else
// the demangled dynamic type.
QString typeNameOf(const std::exception& error);
// description() of a Core::Error, else what().
QString describe(const std::exception& error);
// The same for a captured failure; "unknown error" for what is no std::exception.
QString describe(const std::exception_ptr& error);

} // namespace Core
