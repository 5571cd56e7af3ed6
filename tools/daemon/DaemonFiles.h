// Where the daemon finds and puts its files: relative to the program and to its log, never to
// the tree it was built in, so that an installed copy runs from any prefix.
#pragma once

#include <string>

namespace rds {

// The framework stand-in's class path: its jars in the data folder that lies beside the
// program's folder (the build tree keeps the installed layout).
std::string defaultFrameworkClassPath();

// The simulated framebuffer device's library, which the daemon preloads: in the programs'
// private library folder.
std::string simulatedFramebufferLibrary();

// The Java VM's crash log, as -XX:ErrorFile takes it (%p is the pid): beside logPath; with no
// log file, beside stderr when that is a file, else in the working directory.
std::string jvmCrashLogPattern(const std::string& logPath);

}  // namespace rds
