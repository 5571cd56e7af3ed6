// rdsctl-record: rdsctl record, which rdsctl runs in its place with the same command line, so that
// only a recording loads GStreamer and its encoders. Its messages are rdsctl's.

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientCli.h"
#include "client/RecordAction.h"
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
    if (options.help || options.version || options.command != "record") {
        std::fputs(usageError("rdsctl", "the recorder runs only 'rdsctl record'").c_str(), stderr);
        return kExitUsage;
    }

    logToThreadtime(stderr, options.logPriority, options.logFilter);
    // A file size limit ends a recording with a write error, not the process.
    signal(SIGXFSZ, SIG_IGN);

    // Before any thread starts, so that Ctrl-C reaches the recording, which ends its file and
    // stops its session before it exits.
    std::unique_ptr<StopSignals> signals = StopSignals::install({}, &error);
    if (signals == nullptr) {
        std::fprintf(stderr, "rdsctl: %s\n", error.c_str());
        return kExitFailure;
    }
    return runRecord(options, *signals);
}
