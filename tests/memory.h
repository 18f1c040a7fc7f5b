#pragma once

// The test process's own memory, for tests that bound what a step may take.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <fstream>
#include <string>
#endif

namespace vanteo::test {

struct Memory {
    long resident_kib, peak_kib;
};

/// The resident memory now and the most it has been, in KiB.
inline Memory memory() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) ADD_FAILURE() << "GetProcessMemoryInfo";
    return {static_cast<long>(counters.WorkingSetSize / 1024), static_cast<long>(counters.PeakWorkingSetSize / 1024)};
#else
    Memory m{-1, -1};
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) m.resident_kib = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) m.peak_kib = std::stol(line.substr(6));
    }
    if (m.resident_kib < 0 || m.peak_kib < 0) ADD_FAILURE() << "no VmRSS or VmHWM in /proc/self/status";
    return m;
#endif
}

/// Lowers the peak to the memory resident now where the system allows it (Linux), so that a
/// test run among others measures its own; elsewhere the peak is the whole run's.
inline void reset_peak() {
#ifndef _WIN32
    std::ofstream("/proc/self/clear_refs") << "5";
#endif
}

}  // namespace vanteo::test
