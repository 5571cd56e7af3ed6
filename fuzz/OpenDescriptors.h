// What an input leaves open: each fuzzer counts this process's descriptors before and after an
// input, so that a descriptor leaked on any path is a crash like any other.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define RDS_FUZZ_START_SYMBOLIZER 1
#endif
#endif

namespace rds::fuzz {

// ThreadSanitizer starts its symbolizer (a child with a pipe each way) at its first report, a
// suppressed one included: started before the first count, its pipes stand in every count.
inline void startSanitizerSymbolizer() {
#ifdef RDS_FUZZ_START_SYMBOLIZER
    char name[64];
    __sanitizer_symbolize_pc(reinterpret_cast<void*>(&startSanitizerSymbolizer), "%f", name,
                             sizeof(name));
#endif
}

// This process's open descriptors, the count's own folder descriptor aside. Cheaper than the
// tests' count, which looks for a symbolizer's pipes among every process's: here it is started
// before the first count instead.
inline int openDescriptorCount() {
    static const bool symbolizerStarted = (startSanitizerSymbolizer(), true);
    (void)symbolizerStarted;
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
