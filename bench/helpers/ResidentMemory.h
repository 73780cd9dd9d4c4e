#pragma once

// The process's resident memory from /proc/self/status, and a reset of its peak, so
// that one run can report the peak of each size it goes through.

#include <cstdio>
#include <cstring>

namespace BenchMemory {

inline long statusKilobytes(const char* field)
{
    long value = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
                std::sscanf(line + length + 1, "%ld", &value);
                break;
            }
        }
        std::fclose(status);
    }
    return value;
}

inline double residentMiB() { return statusKilobytes("VmRSS") / 1024.0; }
inline double peakResidentMiB() { return statusKilobytes("VmHWM") / 1024.0; }

// Starts the peak afresh from the current resident size (Linux: clear_refs 5).
inline void resetPeak()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

} // namespace BenchMemory
