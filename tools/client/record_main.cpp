// rdsctl-record: rdsctl record, which rdsctl runs in its place with the same command line, so that
// only a recording loads GStreamer and its encoders. Its messages are rdsctl's.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientCli.h"
#include "client/CommandStart.h"
#include "client/RecordAction.h"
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
    if (options.help || options.version || options.command != "record") {
        std::fputs(usageError("rdsctl", "the recorder runs only 'rdsctl record'").c_str(), stderr);
        return kExitUsage;
    }

    std::unique_ptr<StopSignals> signals = startCommand(options);
    if (signals == nullptr) return kExitFailure;
    return runRecord(options, *signals);
}
