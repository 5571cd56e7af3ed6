// rdsvnc's messages: one line each on standard error, "rdsvnc: " first.
#pragma once

#include <chrono>

namespace rds {

__attribute__((format(printf, 1, 2))) void vncLog(const char* format, ...);

// A line that a stranger can cause again and again (a refusal, a ban, a bad request, a failed
// handshake): at most a few of one format in 10 s, and then the count of those held back
// (LogThrottle). strangerLogAs throttles by kind, a format of its caller's (the library's own).
__attribute__((format(printf, 1, 2))) void strangerLog(const char* format, ...);
__attribute__((format(printf, 2, 3))) void strangerLogAs(const void* kind, const char* format, ...);
// Shows the held-back counts of the windows that have ended; returns when the next one ends.
std::chrono::steady_clock::time_point flushStrangerLog();

}  // namespace rds
