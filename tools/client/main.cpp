// rdsctl: the command-line client of the remote-desktop daemon.

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientCli.h"
#include "common/LogcatLogger.h"
#include "common/OptionParser.h"
#include "common/StopSignals.h"

int main(int argc, char** argv) {
    using namespace rds;
    const std::vector<std::string> args(argv, argv + argc);
    ClientOptions options;
    std::string error;
    if (!parseArguments(args, &options, &error)) {
        std::fputs(usageError("rdsctl", error).c_str(), stderr);
        return kExitUsage;
    }
    if (options.version) {
        std::fputs(versionLine("rdsctl").c_str(), stdout);
        return kExitOk;
    }
    if (options.help) {
        const Command* command = findCommand(options.command);
        std::fputs(command != nullptr ? commandHelp("rdsctl", *command).c_str()
                                      : usage("rdsctl").c_str(),
                   stdout);
        return kExitOk;
    }

    logToThreadtime(stderr, options.logPriority, options.logFilter);
    // A file size limit ends a recording with a write error, not the process.
    signal(SIGXFSZ, SIG_IGN);

    // Before any thread starts, so that Ctrl-C reaches the command, which stops its session
    // before it exits.
    std::unique_ptr<StopSignals> signals = StopSignals::install({}, &error);
    if (signals == nullptr) {
        std::fprintf(stderr, "rdsctl: %s\n", error.c_str());
        return kExitFailure;
    }
    return findCommand(options.command)->run(options, *signals);
}
