#include "client/ClientCli.h"

#include <cctype>
#include <sstream>

#include "client/ClientActions.h"
#include "common/ToolSupport.h"

namespace rds {

namespace {

struct Option {
    const char* name;       // long name, "--output"
    const char* shortName;  // "-o", or nullptr
    const char* argument;   // nullptr for a flag
    const char* help;
    bool (*apply)(ClientOptions& o, const std::string& value);
};

bool parseRegion(const std::string& text, android::Rect* rect) {
    int64_t v[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos) return false;
        if (!parseInt(text.substr(start, comma - start), i < 2 ? 0 : 1, 65535, &v[i])) return false;
        start = comma + 1;
    }
    *rect = android::Rect(int32_t(v[0]), int32_t(v[1]), int32_t(v[0] + v[2]), int32_t(v[1] + v[3]));
    return true;
}

const std::vector<Option>& options() {
    static const std::vector<Option> kOptions = {
            {"--socket", nullptr, "PATH",
             "the daemon's socket (default: $REMOTEDESKTOP_SOCKET, "
             "$XDG_RUNTIME_DIR/remotedesktop.sock or "
             "/tmp/remotedesktop-UID.sock)",
             [](ClientOptions& o, const std::string& v) {
                 o.socketPath = v;
                 return !v.empty();
             }},
            {"--output", "-o", "FILE.png", "where to write the picture",
             [](ClientOptions& o, const std::string& v) {
                 o.output = v;
                 return !v.empty();
             }},
            {"--size", nullptr, "WxH",
             "preferred session size, in the display's terms (default: the whole display)",
             [](ClientOptions& o, const std::string& v) {
                 return parseSize(v, &o.width, &o.height);
             }},
            {"--format", nullptr, "FORMAT",
             "preferred format: rgba8888, bgra8888, rgb565 or a format code (default: the "
             "display's)",
             [](ClientOptions& o, const std::string& v) { return parseFormatCode(v, &o.format); }},
            {"--prefer-fb0", nullptr, nullptr, "try the framebuffer device before shared memory",
             [](ClientOptions& o, const std::string&) {
                 o.preferFb0 = true;
                 return true;
             }},
            {"--continuous", nullptr, nullptr,
             "ask the composer for frames at a fixed rate instead of on request",
             [](ClientOptions& o, const std::string&) {
                 o.continuous = true;
                 return true;
             }},
            {"--region", nullptr, "X,Y,W,H", "capture only this part of the frame",
             [](ClientOptions& o, const std::string& v) {
                 o.haveRegion = parseRegion(v, &o.region);
                 return o.haveRegion;
             }},
            {"--timeout", nullptr, "MS",
             "how long to wait for the frame, in milliseconds (default 5000)",
             [](ClientOptions& o, const std::string& v) {
                 return parseInt(v, 1, 3600 * 1000, &o.timeoutMillis);
             }},
            {"--seconds", nullptr, "N", "stop after N seconds (default: run until Ctrl-C)",
             [](ClientOptions& o, const std::string& v) {
                 return parseInt(v, 1, 86400 * 365, &o.seconds);
             }},
            {"--help", "-h", nullptr, "show this help",
             [](ClientOptions& o, const std::string&) {
                 o.help = true;
                 return true;
             }},
    };
    return kOptions;
}

const Option* findOption(const std::string& name) {
    for (const Option& o : options()) {
        if (name == o.name || (o.shortName != nullptr && name == o.shortName)) return &o;
    }
    return nullptr;
}

// Options that every command takes.
bool isGlobal(const Option& o) {
    return std::string(o.name) == "--socket" || std::string(o.name) == "--help";
}

bool takes(const Command& c, const Option& o) {
    if (isGlobal(o)) return true;
    for (const char* name : c.options) {
        if (std::string(name) == o.name) return true;
    }
    return false;
}

// The help of one option: its spellings and value, then what it does, wrapped at 100 columns.
std::string optionLine(const Option& o) {
    constexpr size_t kIndent = 28;
    constexpr size_t kWidth = 100;
    std::string flag = o.shortName != nullptr ? std::string(o.shortName) + ", " : "    ";
    flag += o.name;
    if (o.argument != nullptr) flag += std::string(" ") + o.argument;
    std::string text = "  " + flag;
    text += std::string(text.size() < kIndent ? kIndent - text.size() : 1, ' ');
    size_t column = text.size();
    std::istringstream words(o.help);
    bool first = true;
    for (std::string word; words >> word; first = false) {
        if (!first && column + 1 + word.size() > kWidth) {
            text += "\n" + std::string(kIndent, ' ');
            column = kIndent;
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
    }
    return text + "\n";
}

}  // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> kCommands = {
            {"info", "", "show the display's size, format and bytes per pixel", {}, runInfo},
            {"capture",
             "-o FILE.png [--size WxH] [--format FORMAT] [--prefer-fb0] [--region X,Y,W,H] "
             "[--continuous] [--timeout MS]",
             "start a session, capture one frame into a PNG file and stop",
             {"--output", "--size", "--format", "--prefer-fb0", "--region", "--continuous",
              "--timeout"},
             runCapture},
            {"watch",
             "[--size WxH] [--format FORMAT] [--prefer-fb0] [--seconds N]",
             "stream frames and show frames per second and the last region until Ctrl-C",
             {"--size", "--format", "--prefer-fb0", "--seconds"},
             runWatch},
            {"stop", "", "stop the session that this user owns", {}, runStop},
    };
    return kCommands;
}

const Command* findCommand(const std::string& name) {
    for (const Command& c : commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

bool parseArguments(const std::vector<std::string>& args, ClientOptions* out, std::string* error) {
    ClientOptions o;
    o.socketPath = defaultSocketPath();
    const Command* command = nullptr;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg.empty() || arg[0] != '-') {
            if (command != nullptr) {
                *error = "unexpected argument '" + arg + "'";
                return false;
            }
            if (arg == "help") {
                o.help = true;
                continue;
            }
            command = findCommand(arg);
            if (command == nullptr) {
                *error = "unknown command '" + arg + "'";
                return false;
            }
            o.command = arg;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (const size_t eq = arg.find('=');
            arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const Option* option = findOption(arg);
        if (option == nullptr) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        if (!isGlobal(*option) && (command == nullptr || !takes(*command, *option))) {
            *error = "option " + std::string(option->name) +
                     (command != nullptr ? " is not taken by " + o.command : " needs a command");
            return false;
        }
        if (option->argument != nullptr && !inlineValue) {
            if (i + 1 >= args.size()) {
                *error = "option " + std::string(option->name) + " needs " + option->argument;
                return false;
            }
            value = args[++i];
        } else if (option->argument == nullptr && inlineValue) {
            *error = "option " + std::string(option->name) + " takes no value";
            return false;
        }
        if (!option->apply(o, value)) {
            *error = "bad value '" + value + "' for " + option->name +
                     (option->argument != nullptr ? std::string(" ") + option->argument : "");
            return false;
        }
    }
    if (!o.help && command == nullptr) {
        *error = "no command given";
        return false;
    }
    if (!o.help && o.command == "capture" && o.output.empty()) {
        *error = "capture needs -o FILE.png";
        return false;
    }
    *out = o;
    return true;
}

std::string usage(const std::string& program) {
    std::ostringstream out;
    out << "Usage: " << program << " [--socket PATH] COMMAND [OPTIONS]\n\n"
        << "Talks to the remote-desktop daemon.\n\nCommands:\n";
    for (const Command& c : commands()) {
        out << "  " << c.name << std::string(10 - std::string(c.name).size(), ' ') << c.summary
            << "\n";
    }
    out << "\nOptions:\n";
    for (const Option& o : options()) out << optionLine(o);
    out << "\nRun '" << program << " COMMAND --help' for one command's options.\n\n"
        << "Exit status: 0 done, 1 refused by the service, 2 bad command line, 3 daemon not "
           "reachable,\n4 permission denied, 5 a session is already running, 6 no frame in "
           "time, 7 cannot write the picture.\n";
    return out.str();
}

std::string commandHelp(const std::string& program, const Command& c) {
    std::ostringstream out;
    out << "Usage: " << program << " [--socket PATH] " << c.name << (*c.arguments != 0 ? " " : "")
        << c.arguments << "\n\n"
        << char(std::toupper(static_cast<unsigned char>(c.summary[0]))) << c.summary + 1 << ".\n";
    if (!c.options.empty()) out << "\nOptions:\n";
    for (const char* name : c.options) out << optionLine(*findOption(name));
    return out.str();
}

}  // namespace rds
