// rdsctl: the command-line client of the remote-desktop daemon.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientCli.h"
#include "client/CommandStart.h"
#include "common/OptionParser.h"

// Parses the arguments, answers version and help itself, and otherwise runs the command, whose
// result becomes the exit status. Version is tested before help, so it wins when both are set.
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
        // Help for an unknown or absent command falls back to the general usage.
        const Command* command = findCommand(options.command);
        std::fputs(command != nullptr ? commandHelp("rdsctl", *command).c_str()
                                      : usage("rdsctl").c_str(),
                   stdout);
        return kExitOk;
    }

    // Held until the command returns, since run gets a reference to it. On null the reason is
    // already printed.
    std::unique_ptr<StopSignals> signals = startCommand(options);
    if (signals == nullptr) return kExitFailure;
    return findCommand(options.command)->run(options, *signals);
}
