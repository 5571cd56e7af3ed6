#include "LogCapture.h"

#include <algorithm>

#include <android/log.h>

namespace android::test {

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
        if (mEcho) writeLogcatLine(priority, tag, text);
    });
}

LogCapture::~LogCapture() {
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
