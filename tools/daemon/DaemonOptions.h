// The daemon's command line and its permission policy.
#pragma once

#include <sys/types.h>

#include <android/log.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/LogFilter.h"
#include "composer/SimulatedComposer.h"
#include "framebuffer/FramebufferLayouts.h"

namespace rds {

// The two permissions of which either admits a caller.
extern const char* const kMdmPermission;
extern const char* const kVeskPermission;

struct Grant {
    uid_t uid;
    std::vector<std::string> permissions;

    bool operator==(const Grant& o) const { return uid == o.uid && permissions == o.permissions; }
};

struct DaemonOptions {
    std::string socketPath;
    std::string auditPath;  // the Java framework's audit file; empty for none
    std::string classPath;  // the Java framework's class path
    std::string imagePath;  // a PNG to show instead of the test card
    bool gradient = false;  // show the moving gradient instead of the test card
    bool stamp = false;     // draw each frame's wall-clock time into it
    std::string logPath;    // the daemon's own log; empty for stderr
    int logPriority = ANDROID_LOG_INFO;
    LogFilter logFilter;  // per tag, over logPriority
    PanelConfig panel;
    std::optional<FramebufferGeometry>
            framebuffer;        // the simulated device; none without the option
    std::vector<Grant> grants;  // empty: the uid that started the daemon, both permissions
    int binderThreads = 4;
    bool help = false;
    bool version = false;
};

// Fills options from argv (argv[0] is the program). False with *error for a bad command line.
bool parseDaemonArguments(const std::vector<std::string>& args, DaemonOptions* options,
                          std::string* error);

// One grant from "UID" (both permissions) or "UID:PERM[,PERM]", where PERM is "mdm", "vesk",
// "all" or a full permission name.
bool parseGrant(const std::string& text, Grant* grant, std::string* error);

// A policy file: one grant per line as "UID PERM..." (PERM as for parseGrant, blank-separated;
// none means both), '#' starts a comment.
bool parsePolicy(const std::string& text, std::vector<Grant>* grants, std::string* error);

std::string daemonUsage(const std::string& program);

}  // namespace rds
