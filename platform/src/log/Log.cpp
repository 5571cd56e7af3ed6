/*
 * Formats log messages and delivers each one, under one process-wide lock, to the installed sink
 * or, without one, as a logcat-style line on stderr. The print entry point formats first and then
 * goes through the write entry point, so the lock covers delivery only. The sink runs with that
 * lock held and the mutex is not recursive: a sink must not log through these entry points or call
 * setLogSink(), but it may call writeLogcatLine(), which takes no lock.
 */
#include <log/log.h>
#include <log/log_sink.h>

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace android {

namespace {

std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

// Callers hold sinkLock() for as long as they use the reference.
LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

char priorityLetter(int priority) {
    static const char kLetters[] = "??VDIWEFS";
    return priority >= 0 && priority <= ANDROID_LOG_SILENT ? kLetters[priority] : '?';
}

}  // namespace

// Passing a sink that tests false brings back the stderr line.
LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkLock());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

void writeLogcatLine(int priority, const char* tag, const char* text) {
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
    fprintf(stderr, "%s.%03d %5d %5d %c %s: %s\n", stamp, int(now.tv_usec / 1000), int(getpid()),
            int(syscall(SYS_gettid)), priorityLetter(priority), tag ? tag : "", text ? text : "");
}

}  // namespace android

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    // Delivered under the lock, so lines from several threads reach the sink one at a time.
    std::lock_guard<std::mutex> lock(android::sinkLock());
    if (android::currentSink()) {
        android::currentSink()(prio, tag, text);
    } else {
        android::writeLogcatLine(prio, tag, text);
    }
    return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char small[512];
    va_list args;
    va_start(args, fmt);
    const int needed = vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (needed < 0) return needed;
    // The length excludes the terminator: 511 characters still fit in small, 512 need a heap
    // buffer of 513.
    if (size_t(needed) < sizeof(small)) return __android_log_write(prio, tag, small);
    std::vector<char> large(size_t(needed) + 1);
    // The first pass used up args, so the second has to start it afresh.
    va_start(args, fmt);
    vsnprintf(large.data(), large.size(), fmt, args);
    va_end(args);
    return __android_log_write(prio, tag, large.data());
}
