#include "daemon/DaemonOptions.h"

#include <fstream>
#include <sstream>

#include "common/ToolSupport.h"

namespace rds {

const char* const kMdmPermission = "android.permission.qor.MDM_REMOTE_CONTROL";
const char* const kVeskPermission = "com.moravel.android.vesk.permission.VESK_REMOTE_CONTROL";

namespace {

bool addPermission(const std::string& token, std::vector<std::string>* permissions,
                   std::string* error) {
    auto add = [permissions](const std::string& p) {
        for (const std::string& have : *permissions) {
            if (have == p) return;
        }
        permissions->push_back(p);
    };
    if (token == "mdm" || token == kMdmPermission) {
        add(kMdmPermission);
    } else if (token == "vesk" || token == kVeskPermission) {
        add(kVeskPermission);
    } else if (token == "all") {
        add(kMdmPermission);
        add(kVeskPermission);
    } else {
        *error = "unknown permission '" + token + "' (use mdm, vesk, all or " + kMdmPermission +
                 " or " + kVeskPermission + ")";
        return false;
    }
    return true;
}

bool parseUid(const std::string& text, uid_t* uid, std::string* error) {
    int64_t value;
    // Every uid but (uid_t)-1, which means "no uid".
    if (!parseInt(text, 0, int64_t(UINT32_MAX) - 1, &value)) {
        *error = "bad uid '" + text + "'";
        return false;
    }
    *uid = uid_t(value);
    return true;
}

struct PanelFormat {
    const char* name;
    android::PixelFormat format;
};
constexpr PanelFormat kPanelFormats[] = {
        {"rgba8888", android::PIXEL_FORMAT_RGBA_8888},
        {"rgb565", android::PIXEL_FORMAT_RGB_565},
        {"bgra8888", android::PIXEL_FORMAT_BGRA_8888},
        {"rgbx8888", android::PIXEL_FORMAT_RGBX_8888},
        {"rgb888", android::PIXEL_FORMAT_RGB_888},
};

bool parsePanelFormat(const std::string& text, android::PixelFormat* format) {
    for (const PanelFormat& f : kPanelFormats) {
        if (text == f.name) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

bool readFile(const std::string& path, std::string* text, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return true;
}

}  // namespace

bool parseGrant(const std::string& text, Grant* grant, std::string* error) {
    const size_t colon = text.find(':');
    Grant g;
    if (!parseUid(text.substr(0, colon), &g.uid, error)) return false;
    if (colon == std::string::npos) {
        g.permissions = {kMdmPermission, kVeskPermission};
    } else {
        std::stringstream list(text.substr(colon + 1));
        std::string token;
        while (std::getline(list, token, ',')) {
            if (!addPermission(token, &g.permissions, error)) return false;
        }
        if (g.permissions.empty()) {
            *error = "no permission given in '" + text + "'";
            return false;
        }
    }
    *grant = g;
    return true;
}

bool parsePolicy(const std::string& text, std::vector<Grant>* grants, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    std::vector<Grant> parsed;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string uid;
        if (!(words >> uid)) continue;
        Grant g;
        std::string why;
        bool ok = parseUid(uid, &g.uid, &why);
        for (std::string token; ok && words >> token;)
            ok = addPermission(token, &g.permissions, &why);
        if (!ok) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (g.permissions.empty()) g.permissions = {kMdmPermission, kVeskPermission};
        parsed.push_back(g);
    }
    grants->insert(grants->end(), parsed.begin(), parsed.end());
    return true;
}

bool parseDaemonArguments(const std::vector<std::string>& args, DaemonOptions* out,
                          std::string* error) {
    DaemonOptions o;
    o.socketPath = defaultSocketPath();
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--socket") {
            if (!value(&o.socketPath)) return false;
        } else if (arg == "--audit") {
            if (!value(&o.auditPath)) return false;
        } else if (arg == "--classpath") {
            if (!value(&o.classPath)) return false;
        } else if (arg == "--image") {
            if (!value(&o.imagePath)) return false;
        } else if (arg == "--grant") {
            Grant g;
            if (!value(&v) || !parseGrant(v, &g, error)) return false;
            o.grants.push_back(g);
        } else if (arg == "--policy") {
            std::string text, why;
            if (!value(&v)) return false;
            if (!readFile(v, &text, error)) return false;
            if (!parsePolicy(text, &o.grants, &why)) {
                *error = v + ": " + why;
                return false;
            }
        } else if (arg == "--panel") {
            if (!value(&v)) return false;
            if (!parseSize(v, &o.panel.width, &o.panel.height) || o.panel.width > 16384 ||
                o.panel.height > 16384) {
                *error = "bad panel size '" + v + "' (WIDTHxHEIGHT, at most 16384 each)";
                return false;
            }
        } else if (arg == "--orientation") {
            int64_t degrees;
            if (!value(&v)) return false;
            if (!parseInt(v, 0, 270, &degrees) || degrees % 90 != 0) {
                *error = "bad orientation '" + v + "' (0, 90, 180 or 270)";
                return false;
            }
            o.panel.orientation = uint8_t(degrees / 90);
        } else if (arg == "--format") {
            if (!value(&v)) return false;
            if (!parsePanelFormat(v, &o.panel.format)) {
                *error = "bad panel format '" + v +
                         "' (rgba8888, rgb565, bgra8888, rgbx8888, rgb888)";
                return false;
            }
        } else if (arg == "--framebuffer") {
            FramebufferSpec spec;
            if (!value(&v) || !parseFramebufferSpec(v, &spec, error)) return false;
            o.framebuffer = spec;
        } else if (arg == "--fps") {
            int64_t fps;
            if (!value(&v)) return false;
            if (!parseInt(v, 1, 240, &fps)) {
                *error = "bad frame rate '" + v + "' (1 to 240)";
                return false;
            }
            o.panel.frameRate = int(fps);
        } else if (arg == "--threads") {
            int64_t threads;
            if (!value(&v)) return false;
            if (!parseInt(v, 1, 64, &threads)) {
                *error = "bad thread count '" + v + "' (1 to 64)";
                return false;
            }
            o.binderThreads = int(threads);
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    *out = o;
    return true;
}

std::string daemonUsage(const std::string& program) {
    return "Usage: " + program +
           " [OPTIONS]\n"
           "\n"
           "Hosts the remote-desktop service with a simulated display and serves it on a\n"
           "Unix-domain socket until SIGINT or SIGTERM.\n"
           "\n"
           "Options:\n"
           "  --socket PATH        where to listen (default: $REMOTEDESKTOP_SOCKET,\n"
           "                       $XDG_RUNTIME_DIR/remotedesktop.sock or "
           "/tmp/remotedesktop-UID.sock)\n"
           "  --audit FILE         append the Java framework's records to FILE, one JSON object a "
           "line\n"
           "  --grant UID[:PERMS]  grant uid permissions: mdm, vesk or all (default all); "
           "repeatable\n"
           "  --policy FILE        grants from FILE, one 'UID [PERM...]' a line, '#' comments\n"
           "                       (without --grant or --policy only the daemon's own uid is "
           "granted)\n"
           "  --panel WxH          the panel as mounted (default 1080x1920)\n"
           "  --orientation DEG    0, 90, 180 or 270 (default 0)\n"
           "  --format FORMAT      panel format: rgba8888 (default), rgb565, bgra8888, rgbx8888, "
           "rgb888\n"
           "  --image FILE.png     show this picture instead of the test card\n"
           "  --framebuffer WxH[:LAYOUT]\n"
           "                       simulate a framebuffer device /dev/graphics/fb0 of WxH pixels\n"
           "                       that shows the panel; LAYOUT bgra8888 (default), rgba8888,\n"
           "                       rgb565 or rgb888 (24-bit packed)\n"
           "  --fps N              frame rate of continuous sessions and of the framebuffer\n"
           "                       (default 30)\n"
           "  --threads N          binder threads (default 4)\n"
           "  --classpath PATH     the Java framework's class path (default: the one built with "
           "it)\n"
           "  -h, --help           show this help\n"
           "\n"
           "Exit status: 0 stopped cleanly, 1 could not start, 2 bad command line, 3 another\n"
           "daemon serves the socket.\n";
}

}  // namespace rds
