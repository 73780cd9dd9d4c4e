#pragma once

// File permissions hold for the calling thread for the life of the object, even when it
// runs as root: the capabilities that override them leave its effective set (and come
// back at the end). Threads it starts meanwhile keep the reduced set for good, so an
// object made in the scope works without the override too.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

class ScopedPermissionChecks {
public:
    ScopedPermissionChecks()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_reduced = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~ScopedPermissionChecks()
    {
        if (m_reduced)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
    ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

private:
    // pid 0: the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_reduced = false;
};

} // namespace TestSupport
