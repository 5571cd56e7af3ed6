/*
 * Starts the running binary again as a child process and exchanges text lines with it over two
 * pipes. The constructor forks and execs with "--peer"; in the child, report writes to descriptor
 * 3 and readCommand reads from descriptor 4, while the parent's readLine and writeLine use the
 * opposite ends. Once wait has collected the child, mReaped keeps kill and the destructor off its
 * pid. TempDir separately makes and removes a directory for socket files.
 */
#include "Peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace android::test {

namespace {

constexpr int kReportFd = 3;
constexpr int kCommandFd = 4;

std::string selfExecutable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    return path;
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Peer::Peer(const std::string& scenario, const std::vector<std::string>& args, int uid) {
    android::base::unique_fd report, reportChild, commandChild, command;
    // Close-on-exec matters for the parent's ends, which fork copies: a peer still holding the
    // write end of its own command pipe would never see end of input in readCommand.
    if (!android::base::Pipe(&report, &reportChild, O_CLOEXEC) ||
        !android::base::Pipe(&commandChild, &command, O_CLOEXEC)) {
        return;
    }
    // Everything the child needs is made before fork: after it, only exec-safe calls.
    const std::string exe = selfExecutable();
    std::vector<std::string> words = {exe, "--peer", std::to_string(uid), scenario};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    mPid = fork();
    if (mPid == 0) {
        // Lifted clear of 3 and 4 first, so that neither dup2 overwrites the other's source.
        const int out = fcntl(reportChild.get(), F_DUPFD, 10);
        const int in = fcntl(commandChild.get(), F_DUPFD, 10);
        if (out < 0 || in < 0 || dup2(out, kReportFd) < 0 || dup2(in, kCommandFd) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (mPid < 0) return;
    mReport = std::move(report);
    mCommand = std::move(command);
}

Peer::~Peer() {
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
}

bool Peer::readLine(std::string* line, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        const size_t end = mPending.find('\n');
        // When one read brings two lines, the second call is served from mPending, without a poll
        // and even with a timeout of zero.
        if (end != std::string::npos) {
            *line = mPending.substr(0, end);
            mPending.erase(0, end + 1);
            return true;
        }
        const int64_t left = deadline - nowMs();
        if (mReport.get() < 0 || left <= 0) return false;
        pollfd p{mReport.get(), POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(mReport.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        mPending.append(buffer, size_t(n));
    }
}

bool Peer::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    return mCommand.get() >= 0 &&
           write(mCommand.get(), text.data(), text.size()) == ssize_t(text.size());
}

void Peer::kill(int signal) {
    // The system may reuse a collected pid, so a signal could reach an unrelated process.
    if (mPid > 0 && !mReaped) ::kill(mPid, signal);
}

int Peer::wait(int timeoutMs) {
    if (mPid <= 0) return -1;
    const int64_t deadline = nowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        // Checked every 5 ms instead of blocking, so that the deadline can apply.
        const pid_t done = waitpid(mPid, &status, WNOHANG);
        if (done == mPid) break;
        if (nowMs() >= deadline) {
            ::kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
            mReaped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mReaped = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by SIGKILL, signal 9, gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void report(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    // vsnprintf is given 1023 bytes and stores at most 1022 characters, but returns the uncut
    // length. A 2000-character message becomes 1022 characters, with the newline at index 1022.
    const size_t length = n < 0 ? 0 : std::min(size_t(n), sizeof text - 2);
    text[length] = '\n';
    const ssize_t written = write(kReportFd, text, length + 1);
    (void)written;
}

std::string readCommand() {
    std::string line;
    char c;
    for (;;) {
        // Single bytes are read because nothing is buffered between calls: input taken past the
        // newline would be lost to the next command.
        const ssize_t n = read(kCommandFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line.push_back(c);
    }
}

TempDir::TempDir() {
    char pattern[] = "/tmp/socket-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        mPath = pattern;
        // mkdtemp creates the directory with mode 0700, which would shut out a peer under another
        // uid.
        chmod(pattern, 0755);
    }
}

TempDir::~TempDir() {
    if (mPath.empty()) return;
    if (DIR* dir = opendir(mPath.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') unlink(path(entry->d_name).c_str());
        }
        closedir(dir);
    }
    // rmdir removes only an empty directory, hence the unlinking first.
    rmdir(mPath.c_str());
}

}  // namespace android::test
