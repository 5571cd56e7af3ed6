// The host tools' own log: every line of the process in logcat's threadtime format, and the
// priority names that their --log-level option takes.
#pragma once

#include <cstdio>
#include <string>

#include "common/LogFilter.h"

namespace rds {

// From now on every log line of the process goes to out as logcat -v threadtime shows it:
// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text". Lines below the priority that filter gives their
// tag, minimumPriority for the tags it does not name, are dropped before they are formatted.
// Called once, before the process's other threads log.
void logToThreadtime(FILE* out, int minimumPriority, const LogFilter& filter = LogFilter());

// Points out (the stream given to logToThreadtime) at a file opened anew at path, for
// logrotate: the stream keeps its descriptor's number, which now names the new file, and no
// line is split between the two files. False with *error when path cannot be opened.
bool reopenThreadtimeLog(FILE* out, const std::string& path, std::string* error);

// "verbose", "debug", "info", "warn", "error", "fatal" or "silent", or its first letter, in
// either case, as the platform's priority.
bool parseLogPriority(const std::string& text, int* priority);

// The names parseLogPriority takes, for help texts.
const char* logPriorityNames();

}  // namespace rds
