/*
 * Runs the programs that the benchmarks measure as child processes and reads their CPU time from
 * /proc. Starting a daemon makes a temporary directory, launches the program with its socket,
 * audit file and log inside, and blocks on a pipe from its standard output until it reports itself
 * ready; the destructor stops the child, then clears the directory. One-shot programs go through
 * the same fork and exec helper, but are waited for until they exit.
 */
#include "DaemonProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <android-base/unique_fd.h>

namespace rds::bench {

namespace {

// Takes every --name=VALUE out of argv; the last one given wins.
std::string takeFlag(int* argc, char** argv, const char* name, std::string fallback) {
    const std::string prefix = std::string("--") + name + "=";
    // Compacts argv in place: kept starts past the program name and never overtakes i, so no
    // unread argument is overwritten. With three entries of which one matches, *argc becomes 2.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            fallback = argv[i] + prefix.size();
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return fallback;
}

// Forks and execs program; the child's standard output goes to outFd, its error to errPath.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int outFd,
            const std::string& errPath) {
    // Both vectors are filled before the fork, so the child need not allocate. argv points into
    // argvStrings, which must not change from here on.
    std::vector<std::string> argvStrings = {program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // dup2 clears close-on-exec on the copies, so the program keeps its output while the originals
    // close at exec.
    if (outFd < 0 || err < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
        // _exit leaves the parent's exit handlers and buffered output, both copied by the fork,
        // alone.
        _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
}

}  // namespace

Programs choosePrograms(int* argc, char** argv) {
    Programs p;
    p.daemon = takeFlag(argc, argv, "daemon", RDS_DAEMON_PATH);
    p.client = takeFlag(argc, argv, "client", RDS_CLIENT_PATH);
    return p;
}

std::unique_ptr<DaemonProcess> DaemonProcess::start(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    std::string* error) {
    char pattern[] = "/tmp/rds-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *error = std::string("mkdtemp: ") + std::strerror(errno);
        return nullptr;
    }
    // From here every early return destroys d, whose destructor cleans up whatever exists by then.
    std::unique_ptr<DaemonProcess> d(new DaemonProcess);
    d->mDir = pattern;
    d->mSocket = d->mDir + "/rds.sock";
    std::vector<std::string> all = {"--socket", d->mSocket, "--audit", d->auditFile()};
    all.insert(all.end(), args.begin(), args.end());
    android::base::unique_fd ready, readyWrite;
    if (!android::base::Pipe(&ready, &readyWrite, O_CLOEXEC)) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    d->mPid = spawn(program, all, readyWrite.get(), d->mDir + "/daemon.log");
    // While this end stayed open, a daemon that died early would give no end of file, and the wait
    // would last the full 30 s.
    readyWrite.reset();
    if (d->mPid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Output accumulates because one read may end in "rea" and the next begin with "dy".
    while (out.find("ready") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd p{ready.get(), POLLIN, 0};
        char buffer[256];
        ssize_t n = 0;
        // The time left shrinks with each pass, so chatty output cannot extend the deadline.
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0 ||
            (n = read(ready.get(), buffer, sizeof buffer)) <= 0) {
            break;
        }
        out.append(buffer, size_t(n));
    }
    ready.reset();
    // The log is copied into the message before returning null deletes it.
    if (out.find("ready") == std::string::npos) {
        *error = program + " did not get ready:\n" + d->log();
        return nullptr;
    }
    return d;
}

DaemonProcess::~DaemonProcess() {
    // mPid is still -1 if the pipe or fork failed, and kill(-1) would signal every process it may.
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        waitpid(mPid, &status, 0);
    }
    if (!mDir.empty()) {
        unlink(mSocket.c_str());
        unlink(auditFile().c_str());
        unlink((mDir + "/daemon.log").c_str());
        // Succeeds only on an empty directory, so callers remove whatever else they put there.
        rmdir(mDir.c_str());
    }
}

std::string DaemonProcess::log() const {
    std::ifstream file(mDir + "/daemon.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int runProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& outPath) {
    android::base::unique_fd out(
            open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const pid_t pid = spawn(program, args, out.get(), "/dev/null");
    out.reset();
    int status = 0;
    // Death by a signal also gives -1; a program that could not be executed gives 127.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

double cpuMicros(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    double nanos = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        double onCpu = 0;
        // The first field is time on the CPU; a thread that ended since the listing adds nothing.
        if (stat >> onCpu) nanos += onCpu;
    }
    closedir(dir);
    return nanos / 1000;
}

}  // namespace rds::bench
