// Captures the log lines of a test: installs itself as the log sink for its lifetime.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace android::test {

// liblog's logger takes no context, so the process has one logger for the tests: installed with
// __android_log_set_logger on first use, it hands each line to the current sink, one line at a
// time, in the order they were logged.
using LogSink = std::function<void(int priority, const char* tag, const char* text)>;

// Installs sink (an empty one sends lines to stderr as liblog writes them) and returns the one
// it replaces.
LogSink setLogSink(LogSink sink);
// Writes one line to stderr as liblog does by default.
void writeToStderr(int priority, const char* tag, const char* text);

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const LogLine& o) const {
        return priority == o.priority && tag == o.tag && text == o.text;
    }
};

// The service's own lines, as tests expect them.
LogLine info(const std::string& text);
LogLine error(const std::string& text);
// How gtest shows a line: its priority letter and its text.
void PrintTo(const LogLine& line, std::ostream* os);

class LogCapture {
  public:
    // With echo set, lines also go to stderr, so a failing test shows what was logged.
    explicit LogCapture(bool echo = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The texts of the lines with tag (all tags when empty), in order.
    std::vector<std::string> texts(const std::string& tag = "RemoteDesktopService") const;
    bool contains(int priority, const std::string& text) const;
    size_t count(const std::string& text) const;
    void clear();

  private:
    mutable std::mutex mLock;
    std::vector<LogLine> mLines;
    bool mEcho;
    LogSink mPrevious;
};

}  // namespace android::test
