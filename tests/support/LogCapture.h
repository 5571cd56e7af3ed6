// Captures the log lines of a test: installs itself as the log sink for its lifetime.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <log/log_sink.h>

namespace android::test {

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
