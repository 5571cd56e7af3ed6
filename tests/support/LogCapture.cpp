/*
 * Routes the process's liblog output to a replaceable sink and builds on that a recorder of log
 * lines for tests. liblog calls deliver, which under the trampoline's lock passes the line to the
 * current sink, or to liblog's stderr logger when there is none. A LogCapture sets a sink that
 * appends to its own list and puts the earlier sink back when destroyed, so nested captures must
 * end in the reverse order of their creation.
 */
#include "LogCapture.h"

#include <algorithm>

#include <android/log.h>

namespace android::test {

namespace {

struct Trampoline {
    std::mutex lock;
    LogSink sink;
};

// Never destroyed: threads may still log while the process exits.
Trampoline& trampoline() {
    static Trampoline* const instance = new Trampoline;
    return *instance;
}

void deliver(const __android_logger_data* data, const char* text) {
    Trampoline& t = trampoline();
    // The lock stays held while the sink runs, so once setLogSink returns, the replaced sink is no
    // longer running. A sink must therefore not log through liblog or call setLogSink: the mutex
    // is not recursive.
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.sink) {
        t.sink(data->priority, data->tag, text);
    } else {
        __android_log_stderr_logger(data, text);
    }
}

}  // namespace

LogSink setLogSink(LogSink sink) {
    static std::once_flag installed;
    std::call_once(installed, [] { __android_log_set_logger(deliver); });
    Trampoline& t = trampoline();
    std::lock_guard<std::mutex> lock(t.lock);
    LogSink previous = std::move(t.sink);
    t.sink = std::move(sink);
    return previous;
}

void writeToStderr(int priority, const char* tag, const char* text) {
    __android_logger_data data{sizeof(__android_logger_data), -1, priority, tag, nullptr, 0};
    __android_log_stderr_logger(&data, text);
}

LogLine info(const std::string& text) {
    return {ANDROID_LOG_INFO, "RemoteDesktopService", text};
}

LogLine error(const std::string& text) {
    return {ANDROID_LOG_ERROR, "RemoteDesktopService", text};
}

void PrintTo(const LogLine& line, std::ostream* os) {
    const char letter = line.priority == ANDROID_LOG_ERROR  ? 'E'
                        : line.priority == ANDROID_LOG_INFO ? 'I'
                                                            : '?';
    *os << letter << " " << line.tag << ": \"" << line.text << "\"";
}

LogCapture::LogCapture(bool echo) : mEcho(echo) {
    mPrevious = setLogSink([this](int priority, const char* tag, const char* text) {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mLines.push_back({priority, tag ? tag : "", text ? text : ""});
        }
        // Goes straight to liblog's stderr logger; an ordinary log call would come back to
        // deliver, whose lock this thread already holds.
        if (mEcho) writeToStderr(priority, tag, text);
    });
}

LogCapture::~LogCapture() {
    // Waits for a line still being delivered, so the sink's captured this is not used once the
    // members are gone.
    setLogSink(mPrevious);
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLines;
}

std::vector<std::string> LogCapture::texts(const std::string& tag) const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::string> out;
    for (const LogLine& line : mLines) {
        if (tag.empty() || line.tag == tag) out.push_back(line.text);
    }
    return out;
}

bool LogCapture::contains(int priority, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mLock);
    return std::any_of(mLines.begin(), mLines.end(), [&](const LogLine& line) {
        return line.priority == priority && line.text == text;
    });
}

size_t LogCapture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mLock);
    return std::count_if(mLines.begin(), mLines.end(),
                         [&](const LogLine& line) { return line.text == text; });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mLines.clear();
}

}  // namespace android::test
