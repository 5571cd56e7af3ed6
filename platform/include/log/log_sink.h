// Where log lines go. By default: logcat-style lines on stderr. Tests and hosts put a sink of
// their own in its place to capture (priority, tag, text).
#pragma once

#include <functional>

namespace android {

using LogSink = std::function<void(int priority, const char* tag, const char* text)>;

// Installs sink (an empty one restores stderr) and returns the one it replaces. Lines are
// delivered one at a time, in the order they were logged.
LogSink setLogSink(LogSink sink);

// The default sink's line: "MM-DD HH:MM:SS.mmm  PID  TID P TAG: text".
void writeLogcatLine(int priority, const char* tag, const char* text);

}  // namespace android
