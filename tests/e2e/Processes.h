// Real processes for the end-to-end tests: the daemon and the client tool, each in a private
// runtime directory, with bounded waits everywhere and nothing left running afterwards.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace rds::e2e {

using namespace std::chrono_literals;

// A directory of its own for one test: sockets, logs, pictures. Open to other uids, so that
// clients running under them can reach the socket and write their output there.
class RuntimeDir {
  public:
    RuntimeDir();
    ~RuntimeDir();
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};

std::string readFile(const std::string& path);
// The CPU time (user and system) a process has used, in seconds.
double cpuSeconds(pid_t pid);

// Polls until ready() holds or timeout passes; returns the last answer.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// A child process with its standard output and error in files.
class Child {
  public:
    struct Options {
        uid_t uid = uid_t(-1);  // run under this uid (and gid) when set; needs root
        std::string stdoutPath;
        std::string stderrPath;
    };

    Child() = default;
    Child(const std::vector<std::string>& argv, const Options& options);
    ~Child();  // kills the process if it still runs
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;

    pid_t pid() const { return mPid; }
    bool running();
    // The exit status, or -1 when it did not end within timeout (then it is killed), or
    // 128 + signal when a signal ended it.
    int wait(std::chrono::milliseconds timeout);
    void signal(int signo);
    std::string out() const { return readFile(mOptions.stdoutPath); }
    std::string err() const { return readFile(mOptions.stderrPath); }

  private:
    pid_t mPid = -1;
    int mStatus = -1;
    Options mOptions;
};

struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// The client tool, run to its end (killed after timeout, exit code -1).
class Client {
  public:
    explicit Client(const RuntimeDir& dir) : mDir(dir) {}
    Result run(const std::vector<std::string>& args, uid_t uid = uid_t(-1),
               std::chrono::milliseconds timeout = 60s);
    Child spawn(const std::vector<std::string>& args, uid_t uid = uid_t(-1));

  private:
    const RuntimeDir& mDir;
    int mRuns = 0;
};

// The daemon, started on a socket in dir and stopped when the object goes.
class Daemon {
  public:
    // extraArgs follow --socket and --audit; a wrapper (such as prlimit and its options) that
    // execs its arguments runs first.
    Daemon(const RuntimeDir& dir, std::vector<std::string> extraArgs = {},
           const std::string& socketName = "rds.sock", std::vector<std::string> wrapper = {});
    ~Daemon();

    // Waits for the readiness line; false (with the log in the test output) when it does
    // not come or the daemon ended first.
    bool waitReady(std::chrono::milliseconds timeout = 60s);
    // SIGTERM and a bounded wait; the exit status, -1 when it had to be killed.
    int stop(std::chrono::milliseconds timeout = 30s);

    pid_t pid() const { return mChild.pid(); }
    Child& child() { return mChild; }
    const std::string& socket() const { return mSocket; }
    const std::string& auditPath() const { return mAudit; }
    std::string log() const { return mChild.err(); }
    std::string out() const { return mChild.out(); }
    // Open descriptors of the daemon process.
    size_t descriptorCount() const;
    // The count once it has stayed the same for a second: what a finished request left behind,
    // after the daemon has let go of its connection. Under a sanitizer that teardown can lag for
    // seconds (the first reports, even suppressed ones, start and feed its symbolizer).
    size_t settledDescriptorCount() const;

  private:
    std::string mSocket;
    std::string mAudit;
    Child mChild;
};

// One JSON line of the framework's audit file, read field by field (the lines are flat
// objects of numbers, booleans and strings).
struct AuditRecord {
    std::string line;
    std::string event() const { return text("event"); }
    long long number(const std::string& field) const;
    std::string text(const std::string& field) const;
};
std::vector<AuditRecord> readAudit(const std::string& path);
std::vector<AuditRecord> recordsOf(const std::vector<AuditRecord>& all, const std::string& event);

}  // namespace rds::e2e
