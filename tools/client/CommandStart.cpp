/*
 * Prepares a command's process: it points the log at standard error, ignores the file size signal
 * and hands back the installed stop signals, or null after printing why.
 */
#include "client/CommandStart.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "common/LogcatLogger.h"

namespace rds {

std::unique_ptr<StopSignals> startCommand(const ClientOptions& options) {
    logToThreadtime(stderr, options.logPriority, options.logFilter);
    signal(SIGXFSZ, SIG_IGN);
    std::string error;
    std::unique_ptr<StopSignals> signals = StopSignals::install({}, &error);
    if (signals == nullptr) std::fprintf(stderr, "rdsctl: %s\n", error.c_str());
    return signals;
}

}  // namespace rds
