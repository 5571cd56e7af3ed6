#include "front/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "front/LogThrottle.h"

namespace rds {

namespace {

constexpr int kBurst = 5;
constexpr std::chrono::seconds kWindow{10};

std::mutex gLock;
LogThrottle gThrottle(kBurst, kWindow);

std::string format(const char* f, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, f, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Under gLock.
void put(const std::string& line) {
    std::fputs(("rdsvnc: " + line + "\n").c_str(), stderr);
}

void throttled(const void* kind, const std::string& line) {
    std::lock_guard<std::mutex> guard(gLock);
    for (const std::string& l : gThrottle.admit(kind, line, LogThrottle::Clock::now())) put(l);
}

}  // namespace

void vncLog(const char* f, ...) {
    va_list args;
    va_start(args, f);
    const std::string line = format(f, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(gLock);
    put(line);
}

void strangerLog(const char* f, ...) {
    va_list args;
    va_start(args, f);
    const std::string line = format(f, args);
    va_end(args);
    throttled(f, line);
}

void strangerLogAs(const void* kind, const char* f, ...) {
    va_list args;
    va_start(args, f);
    const std::string line = format(f, args);
    va_end(args);
    throttled(kind, line);
}

std::chrono::steady_clock::time_point flushStrangerLog() {
    std::lock_guard<std::mutex> guard(gLock);
    LogThrottle::Clock::time_point next;
    for (const std::string& l : gThrottle.flush(LogThrottle::Clock::now(), &next)) put(l);
    return next;
}

}  // namespace rds
