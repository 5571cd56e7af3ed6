// The command line of the client tool: its commands and options, each in one table that drives
// both the parsing and the help text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <android/log.h>
#include <ui/Rect.h>

#include "common/LogFilter.h"
#include "imaging/PictureFile.h"

namespace rds {

class StopSignals;

// Distinct so that scripts can tell what went wrong.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,      // the service or the display refused an operation
    kExitUsage = 2,        // bad command or options
    kExitUnreachable = 3,  // no daemon answers at the socket path, or it went away
    // The service's permission gate refused the caller: it holds no remote-control permission,
    // or (a session command such as stop) it holds one but owns no running session.
    kExitPermissionDenied = 4,
    kExitSessionBusy = 5,   // a session is already running
    kExitTimeout = 6,       // no frame arrived in time
    kExitOutput = 7,        // the picture could not be written (or stdout is a terminal)
    kExitSessionEnded = 8,  // the watched session ended (stopped elsewhere)
};

struct ClientOptions {
    // The command line as given, program name first: what record hands its recorder.
    std::vector<std::string> arguments;
    std::string socketPath;
    std::string command;
    bool help = false;
    bool version = false;
    // The platform's progress lines are for the daemon's log; a user of the tool sees warnings
    // and errors unless asked for more.
    int logPriority = ANDROID_LOG_WARN;
    LogFilter logFilter;

    std::string output;
    PictureType outputType = PictureType::kPng;  // chosen by the output's extension
    int width = -1;  // preferred size; -1 leaves the choice to the service
    int height = -1;
    int format = 0;  // preferred format code; 0 takes the display's
    bool preferFb0 = false;
    bool continuous = false;  // the composer's flag: frames at a fixed rate
    bool haveRegion = false;
    android::Rect region;
    int64_t timeoutMillis = 5000;
    int64_t seconds = 0;  // how long watch and record run; 0 until interrupted
    // record: the encoder (empty: x264 for MP4 and Matroska, vp8 for WebM) and the file's rate.
    std::string encoder;
    int64_t fps = 30;
};

struct Command {
    const char* name;
    const char* arguments;  // the synopsis of its options
    const char* summary;
    std::vector<const char*> options;  // the long names of the options it takes
    // Takes SIGINT and SIGTERM from signals, which main installed before any thread started.
    int (*run)(const ClientOptions& options, StopSignals& signals);
};

const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

// Fills options from argv (argv[0] is the program). False with *error for a bad command line.
bool parseArguments(const std::vector<std::string>& args, ClientOptions* options,
                    std::string* error);

// The whole help, or one command's.
std::string usage(const std::string& program);
std::string commandHelp(const std::string& program, const Command& command);

}  // namespace rds
