// The host tools' own log: every line of the process in logcat's threadtime format, and the
// priority names that their --log-level option takes.
#pragma once

#include <cstdio>
#include <string>

namespace rds {

// From now on every log line of the process goes to out as logcat -v threadtime shows it:
// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text". Lines below minimumPriority are dropped before
// they are formatted.
void logToThreadtime(FILE* out, int minimumPriority);

// "verbose", "debug", "info", "warn", "error", "fatal" or "silent", or its first letter, in
// either case, as the platform's priority.
bool parseLogPriority(const std::string& text, int* priority);

// The names parseLogPriority takes, for help texts.
const char* logPriorityNames();

}  // namespace rds
