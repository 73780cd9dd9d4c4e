#pragma once

// How the start-up benchmark's child programs report: "shown <peak resident KiB>" on
// standard output, then the process ends at once (no teardown).

#include <cstdio>

#include <unistd.h>

// This program's own peak (VmHWM); the rusage figure would start at the spawning
// process's, which a spawned child inherits across exec.
inline long peakResidentKilobytes()
{
    long peak = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
                break;
        }
        std::fclose(status);
    }
    return peak;
}

[[noreturn]] inline void reportShown()
{
    std::printf("shown %ld\n", peakResidentKilobytes());
    std::fflush(stdout);
    _exit(0);
}
