// A remotedesktopd of its own for a benchmark: in a fresh directory under /tmp, with its audit
// file there (the framework stand-in writes a record of every capture to it, as in service),
// its log beside it, stopped with SIGTERM and the directory removed when this goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace rds::bench {

// The programs that the benchmarks run: this build's unless --daemon=PATH and --client=PATH
// (taken out of argv) name others, such as an older build's, to compare against.
struct Programs {
    std::string daemon;
    std::string client;
};
Programs choosePrograms(int* argc, char** argv);

class DaemonProcess {
  public:
    // Null with *error when it does not say it is ready within 30 s.
    static std::unique_ptr<DaemonProcess> start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                std::string* error);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return mPid; }
    const std::string& socket() const { return mSocket; }
    const std::string& dir() const { return mDir; }
    std::string auditFile() const { return mDir + "/audit.jsonl"; }
    std::string log() const;

  private:
    DaemonProcess() = default;

    pid_t mPid = -1;
    std::string mDir;
    std::string mSocket;
};

// Runs program with args to its end, its standard output to outPath; its exit status, or -1.
int runProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& outPath = "/dev/null");

// The CPU time that every thread of process pid has had so far, in microseconds (the
// scheduler's own accounting, in nanoseconds, not the tick-counted user and system times);
// -1 when it cannot be read.
double cpuMicros(pid_t pid);

}  // namespace rds::bench
