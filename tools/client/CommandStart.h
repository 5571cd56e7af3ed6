// What rdsctl's commands and its recorder do before the command runs: its log and its signals.
#pragma once

#include <memory>

#include "client/ClientCli.h"
#include "common/StopSignals.h"

namespace rds {

// Sends the log to standard error as the options ask, keeps a file size limit from killing the
// process (a recording ends with a write error instead) and installs the stop signals, before
// any thread starts, so that Ctrl-C reaches the command, which stops its session (and ends a
// recording's file) before it exits. Null once it has said why on standard error.
std::unique_ptr<StopSignals> startCommand(const ClientOptions& options);

}  // namespace rds
