#include "client/ClientCli.h"

#include <cctype>
#include <sstream>

#include "client/ClientActions.h"
#include "common/LogcatLogger.h"
#include "common/OptionParser.h"
#include "common/ToolSupport.h"
#include "media/VideoFormats.h"

namespace rds {

namespace {

// Converts X,Y,W,H to the edges a Rect holds: "10,20,300,400" becomes left 10, top 20, right 310,
// bottom 420. Whether the region fits the frame is not known here; runCapture clips it later.
bool parseRegion(const std::string& text, android::Rect* rect) {
    int64_t v[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The last field runs to the end of the text, so for "1,2,3,4,5" the fourth piece is "4,5"
        // and parseInt gets to judge it whole.
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos) return false;
        // Positions may be 0 but width and height start at 1, so the region is not empty. The
        // 65535 limit keeps the sums below at 131070 or less, well within int32_t.
        if (!parseInt(text.substr(start, comma - start), i < 2 ? 0 : 1, 65535, &v[i])) return false;
        start = comma + 1;
    }
    *rect = android::Rect(int32_t(v[0]), int32_t(v[1]), int32_t(v[0] + v[2]), int32_t(v[1] + v[3]));
    return true;
}

// The option table, applying to o.
OptionParser parser(ClientOptions* o) {
    auto flag = [](bool* field) {
        return [field](const std::string&, std::string*) {
            *field = true;
            return true;
        };
    };
    return OptionParser({
            {"socket", 0, "PATH",
             "the daemon's socket (default: $REMOTEDESKTOP_SOCKET, "
             "$XDG_RUNTIME_DIR/remotedesktop.sock or /tmp/remotedesktop-UID.sock)",
             [o](const std::string& v, std::string*) {
                 o->socketPath = v;
                 return !v.empty();
             }},
            {"output", 'o', "FILE.png",
             "where to write the picture: a new or regular file, replaced whole, as PNG, or as "
             "JPEG when its name ends in .jpg or .jpeg; - for PNG on standard output (which "
             "must not be a terminal). For record, a new file: .mp4 (H.264, fragmented), .mkv "
             "(Matroska) or .webm (VP8 or VP9)",
             [o](const std::string& v, std::string* why) {
                 o->output = v;
                 Container ignored;
                 std::string notVideo;
                 if (v.empty() || v == "-" || containerOf(v, &ignored, &notVideo) ||
                     pictureTypeOf(v, &o->outputType, why)) {
                     return !v.empty();
                 }
                 // The command may come after: name what either takes.
                 *why += " (a picture) nor .mp4, .mkv and .webm (a recording)";
                 return false;
             }},
            {"size", 0, "WxH",
             "preferred session size, in the display's terms (default: the whole display)",
             [o](const std::string& v, std::string*) {
                 return parseSize(v, &o->width, &o->height);
             }},
            {"format", 0, "FORMAT",
             "preferred format: rgba8888, bgra8888, rgb565 or a format code (default: the "
             "display's)",
             [o](const std::string& v, std::string* why) {
                 if (parseFormatCode(v, &o->format)) return true;
                 *why = "use one of " + formatCodeNames() + ", or a format code (a number)";
                 return false;
             }},
            {"prefer-fb0", 0, nullptr, "try the framebuffer device before shared memory",
             flag(&o->preferFb0)},
            {"continuous", 0, nullptr,
             "ask the composer for frames at a fixed rate instead of on request",
             flag(&o->continuous)},
            {"region", 0, "X,Y,W,H", "capture only this part of the frame",
             [o](const std::string& v, std::string*) {
                 o->haveRegion = parseRegion(v, &o->region);
                 return o->haveRegion;
             }},
            {"timeout", 0, "MS", "how long to wait for the frame, in milliseconds (default 5000)",
             [o](const std::string& v, std::string*) {
                 return parseInt(v, 1, 3600 * 1000, &o->timeoutMillis);
             }},
            {"seconds", 0, "N", "stop after N seconds (default: run until Ctrl-C)",
             [o](const std::string& v, std::string*) {
                 return parseInt(v, 1, 86400 * 365, &o->seconds);
             }},
            {"fps", 0, "N", "the recording's frames per second (default 30)",
             [o](const std::string& v, std::string*) { return parseInt(v, 1, 120, &o->fps); }},
            {"encoder", 0, "NAME",
             "the recording's encoder: x264 (default for .mp4 and .mkv), openh264, vp8 (default "
             "for .webm) or vp9",
             [o](const std::string& v, std::string*) {
                 VideoCodec ignored;
                 o->encoder = v;
                 return codecOfEncoder(v, &ignored);
             }},
            {"log-level", 0, "LEVEL",
             "the lowest priority of the platform's log lines shown: verbose, debug, info, "
             "warn, error, fatal or silent (default warn)",
             [o](const std::string& v, std::string*) {
                 return parseLogPriority(v, &o->logPriority);
             }},
            logFilterOption(&o->logFilter),
    });
}

// Options that every command takes.
bool isGlobal(const std::string& name) {
    // Names stand here without dashes, as in the option table. These options are accepted before a
    // command or after any of them.
    return name == "socket" || name == "help" || name == "version" || name == "log-level" ||
           name == "log-filter";
}

// The commands list their options with dashes and the option table has them without, so "output"
// is compared as "--output".
bool takes(const Command& c, const std::string& name) {
    if (isGlobal(name)) return true;
    for (const char* option : c.options) {
        if (option == "--" + name) return true;
    }
    return false;
}

}  // namespace

const std::vector<Command>& commands() {
    // Built once and kept for the whole run, so pointers from findCommand stay valid. The order
    // here is the order in the help. Each name in an options list needs its leading "--" and an
    // entry in the option table, because commandHelp dereferences the lookup without a check.
    static const std::vector<Command> kCommands = {
            {"info", "", "show the display's size, format and bytes per pixel", {}, runInfo},
            {"capture",
             "-o FILE.png [--size WxH] [--format FORMAT] [--prefer-fb0] [--region X,Y,W,H] "
             "[--continuous] [--timeout MS]",
             "start a session, capture one frame into a PNG or JPEG file and stop",
             {"--output", "--size", "--format", "--prefer-fb0", "--region", "--continuous",
              "--timeout"},
             runCapture},
            {"watch",
             "[--size WxH] [--format FORMAT] [--prefer-fb0] [--seconds N]",
             "stream frames and show frames per second and the last region until Ctrl-C",
             {"--size", "--format", "--prefer-fb0", "--seconds"},
             runWatch},
            {"record",
             "-o FILE.mp4|.mkv|.webm [--seconds N] [--fps N] [--encoder NAME] [--size WxH] "
             "[--format FORMAT] [--prefer-fb0]",
             "record the session to a video file until Ctrl-C, the time given or the session's "
             "end",
             {"--output", "--seconds", "--fps", "--encoder", "--size", "--format", "--prefer-fb0"},
             runRecorder},
            {"stop", "", "stop the session that this user owns", {}, runStop},
    };
    return kCommands;
}

// Matches the whole name exactly; abbreviations are not recognised. An unknown name gives nullptr.
const Command* findCommand(const std::string& name) {
    for (const Command& c : commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// Works on a local object, so *out is untouched when any check fails.
bool parseArguments(const std::vector<std::string>& args, ClientOptions* out, std::string* error) {
    ClientOptions o;
    o.arguments = args;
    // Set before parsing so that --socket can replace it.
    o.socketPath = defaultSocketPath();
    // A command's own options come after it; the others belong to no command.
    const auto allowed = [](const OptionSpec& option, const std::vector<std::string>& seen,
                            std::string* why) {
        const std::string name = option.name;
        if (isGlobal(name)) return true;
        // The operands seen so far decide: "--size 640x480 capture" is refused because no command
        // precedes the option.
        if (seen.empty()) {
            *why = "option --" + name + " needs a command";
            return false;
        }
        const Command* command = findCommand(seen[0]);
        // An unknown command lets the option pass, so that the user hears about the command below
        // rather than about an option. The word "help" passes the same way, as it is no entry in
        // the command table.
        if (command != nullptr && !takes(*command, name)) {
            *why = "option --" + name + " is not taken by " + seen[0];
            return false;
        }
        return true;
    };
    std::vector<std::string> operands;
    if (!parser(&o).parseInto(args, &operands, error, &o.help, &o.version, allowed)) return false;
    size_t next = 0;
    // "help" works as a prefix: "help capture" leaves help set and capture as the command, while
    // "help" alone leaves the command empty.
    if (next < operands.size() && operands[next] == "help") {
        o.help = true;
        ++next;
    }
    if (next < operands.size()) {
        if (findCommand(operands[next]) == nullptr) {
            *error = "unknown command '" + operands[next] + "'";
            return false;
        }
        o.command = operands[next++];
    }
    // One command is the limit: "watch capture" stops here with capture as the unexpected
    // argument.
    if (next < operands.size()) {
        *error = "unexpected argument '" + operands[next] + "'";
        return false;
    }
    // A request for help or the version needs no command, and it also skips the output checks
    // below, so "capture --help" works without -o.
    if (!o.help && !o.version && o.command.empty()) {
        *error = "no command given";
        return false;
    }
    Container container;
    std::string notVideo;
    const bool video = containerOf(o.output, &container, &notVideo);
    // Video names got through the output option's handler, so capture has to turn them away here.
    if (!o.help && !o.version && o.command == "capture" && (o.output.empty() || video)) {
        *error = "capture needs -o FILE.png";
        return false;
    }
    if (!o.help && !o.version && o.command == "record") {
        if (!video) {
            *error = "record needs -o FILE.mp4, FILE.mkv or FILE.webm";
            return false;
        }
        // The default follows the file: clip.webm gets vp8, clip.mp4 and clip.mkv get x264. It has
        // to be filled in before the codec is looked up.
        if (o.encoder.empty()) o.encoder = container == Container::kWebm ? "vp8" : "x264";
        VideoCodec codec;
        // The result is not checked: a name given by the user already passed this lookup in its
        // option's handler, and the others are the defaults just above.
        codecOfEncoder(o.encoder, &codec);
        // Caught here, a mismatched pair such as a container and an encoder it cannot hold is
        // reported as a command line error before any session starts.
        if (!containerHolds(container, codec)) {
            *error = std::string("a ") + containerName(container) + " file cannot hold " +
                     codecName(codec) + " (--encoder " + o.encoder + ")";
            return false;
        }
    }
    *out = o;
    return true;
}

std::string usage(const std::string& program) {
    std::ostringstream out;
    out << "Usage: " << program << " [--socket PATH] COMMAND [OPTIONS]\n\n"
        << "Talks to the remote-desktop daemon.\n\nCommands:\n";
    for (const Command& c : commands()) {
        // Pads names to a column of 10, so "capture" gets 3 spaces. A name longer than 10
        // characters would make the unsigned subtraction wrap and the string constructor throw.
        out << "  " << c.name << std::string(10 - std::string(c.name).size(), ' ') << c.summary
            << "\n";
    }
    ClientOptions ignored;
    out << "\nOptions:\n" << parser(&ignored).helpText();
    // Repeats the meanings of ExitCode by hand, so a change to that enum has to be made here as
    // well.
    out << "\nRun '" << program << " COMMAND --help' for one command's options.\n\n"
        << "Exit status: 0 done, 1 refused by the service, 2 bad command line, 3 daemon not "
           "reachable\n(or gone), 4 permission denied: either the uid holds no remote-control "
           "permission, or\n(stop) it holds one but no session of its own runs, 5 a session is "
           "already running,\n6 no frame in time, 7 cannot write the picture (or standard output "
           "is a terminal, or\n(record) the video cannot be written), 8 the watched or recorded "
           "session ended.\n";
    return out.str();
}

std::string commandHelp(const std::string& program, const Command& c) {
    std::ostringstream out;
    // The space before the synopsis appears only when there is one, so "info" has no trailing
    // blank. The summary's first letter is raised and a full stop added, turning "show the
    // display's size" into a sentence; the summary must therefore not be empty.
    out << "Usage: " << program << " [--socket PATH] " << c.name << (*c.arguments != 0 ? " " : "")
        << c.arguments << "\n\n"
        << char(std::toupper(static_cast<unsigned char>(c.summary[0]))) << c.summary + 1 << ".\n";
    if (!c.options.empty()) out << "\nOptions:\n";
    ClientOptions ignored;
    const OptionParser options = parser(&ignored);
    // Skips the two dashes to get the name the option table uses. Global options are not in
    // c.options, so apart from --socket in the first line they appear only in the general help.
    for (const char* name : c.options) out << OptionParser::helpLine(*options.find(name + 2));
    return out.str();
}

}  // namespace rds
