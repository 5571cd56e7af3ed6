#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/ClientActions.h"
#include "client/ClientCli.h"
#include "common/ProgramFolder.h"

namespace rds {

namespace {

// As a shell reports a command that it could not run: 127 when the program is not there, 126
// when it is there but cannot be run.
constexpr int kExitNotFound = 127;
constexpr int kExitNotRunnable = 126;

}  // namespace

// The recorder lies in the programs' private folder, found from this program as the daemon finds
// its framebuffer library, so a moved prefix or a build tree runs its own; never from $PATH.
int runRecorder(const ClientOptions& options, StopSignals&) {
    const std::string path = programFolder() + RDS_RECORDER_FROM_BIN;
    std::vector<char*> argv;
    for (const std::string& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(path.c_str(), argv.data());
    const int error = errno;
    std::fprintf(stderr, "rdsctl: record: cannot run the recorder %s: %s\n", path.c_str(),
                 std::strerror(error));
    return error == ENOENT ? kExitNotFound : kExitNotRunnable;
}

}  // namespace rds
