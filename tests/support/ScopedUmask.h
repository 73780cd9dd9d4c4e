#pragma once

// The process's umask for the life of the object, for tests of the modes files and
// folders are made with; modeOf reads what they got.

#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace TestSupport {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

    // The permission bits of the item itself, a link's own when it is one; -1 when missing.
    static int modeOf(const QString& path)
    {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return -1;
        return static_cast<int>(status.st_mode & 07777);
    }

private:
    mode_t m_previous;
};

} // namespace TestSupport
