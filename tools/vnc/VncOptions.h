// rdsvnc's command line.
#pragma once

#include <string>
#include <vector>

#include "common/LogFilter.h"
#include "common/OptionParser.h"
#include "vnc/Bridge.h"

namespace rds {

struct VncCommandLine {
    BridgeOptions bridge;
    LogFilter logFilter;  // per tag, over bridge.logPriority
    OptionParser::Outcome outcome = OptionParser::Outcome::kRun;
    std::string error;
};

// Parses argv (argv[0] is the program) with webDir as the default folder of the page.
VncCommandLine parseVncArguments(const std::vector<std::string>& args, const std::string& webDir);

std::string vncUsage();

// The passwords of a password file: its first line, of which VNC authentication uses the first
// eight characters. False with *error for a file that cannot be read or has no password.
bool readPasswordFile(const std::string& path, std::vector<std::string>* passwords,
                      std::string* error);

}  // namespace rds
