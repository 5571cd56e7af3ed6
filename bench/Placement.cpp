/*
 * Settles two CPU numbers, from the command line or from the process's affinity mask, and binds
 * processes to them thread by thread. chooseCpus has to run before place: once this process is
 * pinned, its mask holds a single CPU and the default choice would give that CPU twice. Failures
 * come back as false, and chooseCpus adds a message.
 */
#include "Placement.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rds::bench {

bool chooseCpus(int* argc, char** argv, Cpus* cpus, std::string* error) {
    constexpr const char* kFlag = "--cpus=";
    const char* given = nullptr;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) {
            given = argv[i] + std::strlen(kFlag);
        } else {
            // Arguments that stay move down over the removed flag: of prog, --cpus=2,3 and --x,
            // *argc becomes 2 and argv[1] is --x. If the flag is repeated, the last one counts.
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    if (given != nullptr) {
        if (std::sscanf(given, "%d,%d", &cpus->first, &cpus->second) != 2 || cpus->first < 0 ||
            cpus->second < 0) {
            *error = std::string("--cpus wants two CPU numbers, as --cpus=2,3; got ") + given;
            return false;
        }
        return true;
    }
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        *error = std::string("sched_getaffinity: ") + std::strerror(errno);
        return false;
    }
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE && usable.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
    }
    if (usable.empty()) {
        *error = "no CPU to run on";
        return false;
    }
    // With CPUs 2, 5 and 7 allowed this gives 2 and 5; with CPU 3 alone, both are 3.
    cpus->first = usable.front();
    cpus->second = usable.back();
    return true;
}

const char* placementName(Placement placement) {
    return placement == Placement::kOneCpu ? "one CPU" : "two CPUs";
}

bool pinProcess(pid_t pid, const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    // sched_setaffinity acts on one thread, so the task directory, whose entries are named by
    // thread id, is walked to reach them all.
    const std::string tasks =
            pid == 0 ? std::string("/proc/self/task") : "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool pinned = true;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        // A thread that ended since the listing needs no pinning.
        if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) pinned = false;
    }
    closedir(dir);
    return pinned;
}

bool place(Placement placement, const Cpus& cpus, const std::vector<pid_t>& servers) {
    const int serverCpu = placement == Placement::kOneCpu ? cpus.first : cpus.second;
    bool pinned = pinProcess(0, {cpus.first});
    // pinProcess stands left of && so that it still runs for the servers after one that failed.
    for (pid_t server : servers) pinned = pinProcess(server, {serverCpu}) && pinned;
    return pinned;
}

}  // namespace rds::bench
