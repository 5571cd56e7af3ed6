// Where a benchmark's processes run. The round trips that the benchmarks compare cost what the
// scheduler makes of them: two processes on one CPU hand the CPU over, two on different CPUs
// wake each other across them (in a virtual machine, waking an idle vCPU can cost tens of
// microseconds). Left to the scheduler, one run of a comparison can meet one placement and the
// next run the other, so every benchmark pins its processes and names the placement it measured.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rds::bench {

// The two CPUs that the benchmarks use: --cpus=A,B when given (taken out of argv), otherwise
// the first two that this process may run on. A machine with one CPU gives it twice.
struct Cpus {
    int first = 0;
    int second = 0;
};
bool chooseCpus(int* argc, char** argv, Cpus* cpus, std::string* error);

enum class Placement {
    kOneCpu,   // both sides on the first CPU
    kTwoCpus,  // the client on the first CPU, the server on the second
};
const char* placementName(Placement placement);

// Pins every thread of process pid (0: this process) to the CPUs given; threads started later
// inherit it from the thread that starts them.
bool pinProcess(pid_t pid, const std::vector<int>& cpus);

// Pins the client (this process) and the servers for placement.
bool place(Placement placement, const Cpus& cpus, const std::vector<pid_t>& servers);

}  // namespace rds::bench
