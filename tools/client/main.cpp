// rdsctl: the command-line client of the remote-desktop daemon.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/ClientCli.h"
#include "common/LogcatLogger.h"
#include "common/OptionParser.h"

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

    logToThreadtime(stderr, options.logPriority);

    // Before any thread starts, so that every thread inherits the mask and Ctrl-C reaches the
    // command, which stops its session before it exits.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    return findCommand(options.command)->run(options);
}
