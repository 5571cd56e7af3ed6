#include "Processes.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenFds.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace rds::e2e {

RuntimeDir::RuntimeDir() {
    char path[] = "/tmp/rds-e2e-XXXXXX";
    if (mkdtemp(path) == nullptr) std::abort();
    mPath = path;
    // mkdtemp makes the directory with mode 0700, which would shut out clients running under
    // another uid.
    chmod(mPath.c_str(), 0777);
}

RuntimeDir::~RuntimeDir() {
    const std::string command = "rm -rf '" + mPath + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", mPath.c_str());
}

// A file that is missing or empty reads as an empty string, so callers may poll an output file
// before the child has created it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double cpuSeconds(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        // One last look after the deadline catches a condition that came true during the final
        // sleep. A timeout of 0ms therefore asks without sleeping.
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::sleep_for(20ms);
    }
}

Child::Child(const std::vector<std::string>& argv, const Options& options) : mOptions(options) {
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    mPid = fork();
    // The parent returns here, also when fork failed: mPid is then -1, running() says false and
    // wait() returns -1.
    if (mPid != 0) return;

    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call. One that died between
    // fork and prctl shows up as a changed parent pid.
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The output files are already open, so they need no rights of the new uid. Groups go before
    // the uid, because giving up root first would take away the right to change them.
    if (options.uid != uid_t(-1)) {
        const gid_t gid = gid_t(options.uid);
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(options.uid, options.uid, options.uid) != 0) {
            _exit(126);
        }
    }
    // The mask and dispositions of the test process must not leak into the programs.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    _exit(127);
}

Child::~Child() {
    if (mPid > 0 && mStatus == -1) wait(0ms);
}

// The source gives up its pid, so its destructor cannot kill the process that now belongs to this
// object.
Child::Child(Child&& o) noexcept : mPid(o.mPid), mStatus(o.mStatus), mOptions(o.mOptions) {
    o.mPid = -1;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        if (mPid > 0 && mStatus == -1) wait(0ms);
        mPid = o.mPid;
        mStatus = o.mStatus;
        mOptions = o.mOptions;
        o.mPid = -1;
    }
    return *this;
}

// Reaps the process as soon as it is seen to have ended and keeps the raw status. Later calls
// answer from mStatus, since a reaped pid may be reused by the system.
bool Child::running() {
    if (mPid <= 0 || mStatus != -1) return false;
    int status = 0;
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mStatus = status;
        return false;
    }
    return true;
}

// Decodes the raw status: 768 is exit code 3, while 9 is SIGKILL and gives 137. After a timeout
// this call returns -1, but the status is stored, so a further call decodes it instead.
int Child::wait(std::chrono::milliseconds timeout) {
    if (mPid <= 0) return -1;
    const bool ended = waitUntil([this] { return !running(); }, timeout);
    if (!ended) {
        kill(mPid, SIGKILL);
        int status = 0;
        waitpid(mPid, &status, 0);
        mStatus = status;
        return -1;
    }
    if (WIFEXITED(mStatus)) return WEXITSTATUS(mStatus);
    return 128 + WTERMSIG(mStatus);
}

void Child::signal(int signo) {
    if (mPid > 0 && mStatus == -1) kill(mPid, signo);
}

Result Client::run(const std::vector<std::string>& args, uid_t uid,
                   std::chrono::milliseconds timeout) {
    Child child = spawn(args, uid);
    const int code = child.wait(timeout);
    return {code, child.out(), child.err()};
}

Child Client::spawn(const std::vector<std::string>& args, uid_t uid) {
    std::vector<std::string> argv = {RDS_CLIENT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Numbering the runs gives each its own files, such as client-1.out and client-1.err, so a
    // later run of this Client does not truncate earlier output.
    const int n = ++mRuns;
    Child::Options options;
    options.uid = uid;
    options.stdoutPath = mDir.file("client-" + std::to_string(n) + ".out");
    options.stderrPath = mDir.file("client-" + std::to_string(n) + ".err");
    return Child(argv, options);
}

Daemon::Daemon(const RuntimeDir& dir, std::vector<std::string> extraArgs,
               const std::string& socketName, std::vector<std::string> wrapper)
    : mSocket(dir.file(socketName)), mAudit(dir.file(socketName + ".audit.jsonl")) {
    std::vector<std::string> argv = std::move(wrapper);
    argv.insert(argv.end(), {RDS_DAEMON_PATH, "--socket", mSocket, "--audit", mAudit});
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // Counted across all Daemon objects in the test process, so a daemon restarted in the same
    // directory keeps its predecessor's log.
    static int sStarts = 0;
    const std::string base = dir.file("daemon-" + std::to_string(++sStarts));
    Child::Options options;
    options.stdoutPath = base + ".out";
    options.stderrPath = base + ".log";
    mChild = Child(argv, options);
}

// A daemon still serving at the end of a test must stop cleanly: a crash or a sanitizer report
// on the way out fails the test that ran it.
Daemon::~Daemon() {
    // A daemon that has already ended, by stop() or on its own, is not judged here.
    if (!mChild.running()) return;
    const int status = stop();
    if (status != 0) ADD_FAILURE() << "the daemon stopped with status " << status << "\n" << log();
}

bool Daemon::waitReady(std::chrono::milliseconds timeout) {
    // The daemon's end also finishes the polling, so an early crash does not use up the whole
    // timeout. The check below then tells the two outcomes apart and asks for this socket's path.
    waitUntil(
            [this] {
                return out().find("remotedesktopd ready on ") != std::string::npos ||
                       !mChild.running();
            },
            timeout);
    return out().find("remotedesktopd ready on " + mSocket) != std::string::npos &&
           mChild.running();
}

int Daemon::stop(std::chrono::milliseconds timeout) {
    mChild.signal(SIGTERM);
    return mChild.wait(timeout);
}

size_t Daemon::descriptorCount() const {
    const int count = android::test::openFdCount(pid());
    return count < 0 ? 0 : size_t(count);
}

size_t Daemon::settledDescriptorCount() const {
    using namespace std::chrono_literals;
    size_t count = descriptorCount();
    int same = 0;
    // Five equal readings in a row, 200 ms apart, make the settled second, and any change starts
    // the count again. From 9, the readings 8, 8, 8, 8, 8, 8 settle at the sixth. After 100
    // readings, about 20 seconds, the latest count is returned even if it still moves.
    for (int reads = 0; reads < 100 && same < 5; ++reads) {
        std::this_thread::sleep_for(200ms);
        const size_t now = descriptorCount();
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

// The opening quote in the key keeps a field from matching the tail of a longer name. An absent
// field gives -999999, and a value that is not a number, such as true, gives 0.
long long AuditRecord::number(const std::string& field) const {
    const std::string key = "\"" + field + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return -999999;
    return std::strtoll(line.c_str() + at + key.size(), nullptr, 10);
}

std::string AuditRecord::text(const std::string& field) const {
    const std::string key = "\"" + field + "\":\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string value;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
        // A backslash is dropped and the character after it kept, so an escaped quote does not end
        // the value. Other escapes are not translated: \n becomes the letter n.
        if (line[at] == '\\' && at + 1 < line.size()) ++at;
        value += line[at];
    }
    return value;
}

std::vector<AuditRecord> readAudit(const std::string& path) {
    std::vector<AuditRecord> records;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) records.push_back({line});
    }
    return records;
}

std::vector<AuditRecord> recordsOf(const std::vector<AuditRecord>& all, const std::string& event) {
    std::vector<AuditRecord> out;
    for (const AuditRecord& r : all) {
        if (r.event() == event) out.push_back(r);
    }
    return out;
}

}  // namespace rds::e2e
