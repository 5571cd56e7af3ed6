/*
 * Installs a liblog logger that writes the process's log lines to a stdio stream, each tag held to
 * its own threshold. logToThreadtime publishes the sink before it hands writeThreadtime to liblog,
 * so the logger finds it on its first line. reopenThreadtimeLog later swaps the file beneath the
 * same stream, so the sink need not change.
 */
#include "common/LogcatLogger.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

#include <android-base/unique_fd.h>
#include <android/log.h>

namespace rds {

namespace {

struct Sink {
    FILE* out;
    LogFilter filter;
    int defaultPriority;
};

// liblog's logger takes no context: the sink is the process's one. It is never freed, as
// threads may log while the process's statics are destroyed.
std::atomic<const Sink*> gSink{nullptr};

// In the order of the platform's constants from ANDROID_LOG_VERBOSE up, as parseLogPriority turns
// an index straight into a priority.
constexpr const char* kPriorityNames[] = {"verbose", "debug", "info",  "warn",
                                          "error",   "fatal", "silent"};

// The constant itself is the index: the two values below ANDROID_LOG_VERBOSE give '?', and
// ANDROID_LOG_WARN, 5, gives 'W'.
char priorityLetter(int priority) {
    static const char kLetters[] = "??VDIWEFS";
    return priority >= 0 && priority <= ANDROID_LOG_SILENT ? kLetters[priority] : '?';
}

void writeThreadtime(const __android_logger_data* data, const char* text) {
    const Sink* const sink = gSink.load(std::memory_order_acquire);
    if (sink == nullptr ||
        data->priority < sink->filter.priorityFor(data->tag, sink->defaultPriority)) {
        return;
    }
    FILE* const out = sink->out;
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
    // One call per line: stdio locks the stream for it, so threads never mix their lines.
    fprintf(out, "%s.%03d %5d %5d %c %s: %s\n", stamp, int(now.tv_usec / 1000), int(getpid()),
            int(syscall(SYS_gettid)), priorityLetter(data->priority),
            data->tag != nullptr ? data->tag : "", text != nullptr ? text : "");
}

}  // namespace

void logToThreadtime(FILE* out, int minimumPriority, const LogFilter& filter) {
    gSink.store(new Sink{out, filter, minimumPriority}, std::memory_order_release);
    // This threshold holds for all tags at once, so it is the lowest that a tag needs, and
    // writeThreadtime then applies the exact one. A higher value would lose lines that a rule
    // admits.
    __android_log_set_minimum_priority(filter.lowestPriority(minimumPriority));
    __android_log_set_logger(writeThreadtime);
}

bool reopenThreadtimeLog(FILE* out, const std::string& path, std::string* error) {
    const android::base::unique_fd fresh(
            open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fresh.get() < 0) {
        *error = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    // Under the stream's lock, so that the line being written ends in the old file.
    flockfile(out);
    // Buffered bytes must leave while the descriptor still names the old file.
    fflush(out);
    const bool moved = dup3(fresh.get(), fileno(out), O_CLOEXEC) >= 0;
    // Kept at once, as unlocking the stream and building the message may change errno.
    const int why = errno;
    funlockfile(out);
    if (!moved) {
        *error = "cannot reopen the log " + path + ": " + std::strerror(why);
        return false;
    }
    return true;
}

bool parseLogPriority(const std::string& text, int* priority) {
    std::string lower;
    for (char c : text) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    for (int i = 0; i < int(std::size(kPriorityNames)); ++i) {
        const std::string name = kPriorityNames[i];
        // The names start with different letters, so one letter is enough: 'W' is lowered to 'w',
        // matches index 3 and gives ANDROID_LOG_WARN.
        if (lower == name || (lower.size() == 1 && lower[0] == name[0])) {
            *priority = ANDROID_LOG_VERBOSE + i;
            return true;
        }
    }
    return false;
}

const char* logPriorityNames() {
    return "verbose, debug, info, warn, error, fatal or silent";
}

}  // namespace rds
