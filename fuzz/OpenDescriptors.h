// What an input leaves open: each fuzzer counts this process's descriptors before and after an
// input, so that a descriptor leaked on any path is a crash like any other.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace rds::fuzz {

// This process's open descriptors, the count's own folder descriptor aside. Cheaper than the
// tests' count: a fuzzer starts no symbolizer until it reports, and then it ends.
inline int openDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) std::abort();
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;
}

// Traps unless the count is back at baseline within wait. Threads of the process may still be
// letting go of what the input made after the input's last step saw its end.
inline void expectDescriptorsBack(int baseline,
                                  std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (openDescriptorCount() != baseline) {
        if (std::chrono::steady_clock::now() >= deadline) __builtin_trap();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace rds::fuzz
