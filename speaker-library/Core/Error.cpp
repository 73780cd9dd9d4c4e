/*
 * Turns exceptions into the text and bare type names that log lines use.
 */
#include "Core/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace Core {

const char* Error::what() const noexcept
{
    try {
        // The text is kept in a member, so the returned pointer stays valid until the next call; a
        // conversion that throws falls back to a fixed name.
        m_what = description().toStdString();
    } catch (...) {
        return "Core::Error";
    }
    return m_what.c_str();
}

QString typeNameOf(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->typeName();
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    // Keeps what follows the last "::", so "Core::FileError" becomes "FileError"; a failed
    // demangle keeps the mangled name.
    const qsizetype separator = name.lastIndexOf(QLatin1String("::"));
    return separator >= 0 ? name.mid(separator + 2) : name;
}

QString describe(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return QString::fromUtf8(error.what());
}

QString describe(const std::exception_ptr& error)
{
    // An empty pointer means nothing failed.
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return describe(failure);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace Core
