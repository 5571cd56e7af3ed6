#include "daemon/DaemonOptions.h"

#include <sstream>

#include "common/BoundedFile.h"
#include "common/LogcatLogger.h"
#include "common/OptionParser.h"
#include "common/ToolSupport.h"

namespace rds {

// The extern declarations in the header give these external linkage; a const at namespace scope
// would otherwise be local to this source.
const char* const kMdmPermission = "android.permission.qor.MDM_REMOTE_CONTROL";
const char* const kVeskPermission = "com.moravel.android.vesk.permission.VESK_REMOTE_CONTROL";

namespace {

// Tens of thousands of grants: far more than a machine has uids to grant.
constexpr size_t kMaxPolicyFile = 1 << 20;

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
        *error = "unknown permission " + quoted(token) + " (use mdm, vesk, all or " +
                 kMdmPermission + " or " + kVeskPermission + ")";
        return false;
    }
    return true;
}

bool parseUid(const std::string& text, uid_t* uid, std::string* error) {
    int64_t value;
    // Every uid but (uid_t)-1, which means "no uid".
    if (!parseInt(text, 0, int64_t(UINT32_MAX) - 1, &value)) {
        *error = "bad uid " + quoted(text);
        return false;
    }
    *uid = uid_t(value);
    return true;
}

struct PanelFormat {
    const char* name;
    android::PixelFormat format;
};
// Both the lookup and the error text of parsePanelFormat come from this table, so a format added
// here is accepted and listed at once. The option's help text names the formats separately.
constexpr PanelFormat kPanelFormats[] = {
        {"rgba8888", android::PIXEL_FORMAT_RGBA_8888},
        {"rgb565", android::PIXEL_FORMAT_RGB_565},
        {"bgra8888", android::PIXEL_FORMAT_BGRA_8888},
        {"rgbx8888", android::PIXEL_FORMAT_RGBX_8888},
        {"rgb888", android::PIXEL_FORMAT_RGB_888},
};

bool parsePanelFormat(const std::string& text, android::PixelFormat* format, std::string* why) {
    // Collects the names passed over; it is complete only when none matched, which is when the
    // message uses it.
    std::string names;
    for (const PanelFormat& f : kPanelFormats) {
        if (text == f.name) {
            *format = f.format;
            return true;
        }
        names += std::string(names.empty() ? "" : ", ") + f.name;
    }
    *why = "use one of " + names;
    return false;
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
            *error = "no permission given in " + quoted(text);
            return false;
        }
    }
    *grant = g;
    return true;
}

// All or nothing: lines are gathered in parsed and appended to grants after the last one passed,
// so a bad line leaves the caller's list as it was. Two lines for one uid stay two entries.
bool parsePolicy(const std::string& text, std::vector<Grant>* grants, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    std::vector<Grant> parsed;
    // The count advances on skipped lines too, so the number in an error is the line's place in
    // the file.
    for (int number = 1; std::getline(lines, line); ++number) {
        // "1000 mdm # phone" is cut to "1000 mdm "; a line that is blank or all comment then
        // yields no first word and is skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string uid;
        if (!(words >> uid)) continue;
        Grant g;
        std::string why;
        bool ok = parseUid(uid, &g.uid, &why);
        // Stops at the first bad word, so why describes that one. Words are split at blanks only:
        // "mdm,vesk" is one unknown permission here, unlike in parseGrant.
        for (std::string token; ok && words >> token;)
            ok = addPermission(token, &g.permissions, &why);
        if (!ok) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        // A uid alone means both permissions; this comes after the error check, so a mistyped
        // permission cannot widen into both.
        if (g.permissions.empty()) g.permissions = {kMdmPermission, kVeskPermission};
        parsed.push_back(g);
    }
    grants->insert(grants->end(), parsed.begin(), parsed.end());
    return true;
}

namespace {

OptionParser parser(DaemonOptions* o) {
    return OptionParser({
            {"socket", 0, "PATH",
             "where to listen (default: $REMOTEDESKTOP_SOCKET, $XDG_RUNTIME_DIR/remotedesktop.sock "
             "or /tmp/remotedesktop-UID.sock)",
             textOption(&o->socketPath)},
            {"audit", 0, "FILE",
             "append the Java framework's records to FILE, one JSON object a line",
             textOption(&o->auditPath)},
            {"grant", 0, "UID[:PERMS]",
             "grant uid permissions: mdm, vesk or all (default all); repeatable",
             [o](const std::string& v, std::string* why) {
                 Grant g;
                 if (!parseGrant(v, &g, why)) return false;
                 o->grants.push_back(g);
                 return true;
             }},
            {"policy", 0, "FILE",
             "grants from FILE, one 'UID [PERM...]' a line, '#' comments (without --grant or "
             "--policy only the daemon's own uid is granted)",
             [o](const std::string& v, std::string* why) {
                 std::string text;
                 if (!readBoundedFile(v, kMaxPolicyFile, "the policy file", &text, why)) {
                     return false;
                 }
                 if (parsePolicy(text, &o->grants, why)) return true;
                 *why = "the policy file " + v + ": " + *why;
                 return false;
             }},
            {"panel", 0, "WxH", "the panel as mounted (default 1080x1920), at most 16384 each",
             [o](const std::string& v, std::string*) {
                 return parseSize(v, &o->panel.width, &o->panel.height) &&
                        o->panel.width <= 16384 && o->panel.height <= 16384;
             }},
            {"orientation", 0, "DEG", "0, 90, 180 or 270 (default 0)",
             [o](const std::string& v, std::string*) {
                 int64_t degrees;
                 if (!parseInt(v, 0, 270, &degrees) || degrees % 90 != 0) return false;
                 o->panel.orientation = uint8_t(degrees / 90);
                 return true;
             }},
            {"format", 0, "FORMAT",
             "panel format: rgba8888 (default), rgb565, bgra8888, rgbx8888 or rgb888",
             [o](const std::string& v, std::string* why) {
                 return parsePanelFormat(v, &o->panel.format, why);
             }},
            {"image", 0, "FILE.png", "show this picture instead of the test card",
             textOption(&o->imagePath)},
            {"scene", 0, "NAME",
             "card (the test card, default) or gradient (ramps that change every pixel on every "
             "frame, to measure full-frame change)",
             [o](const std::string& v, std::string*) {
                 o->gradient = v == "gradient";
                 return v == "card" || v == "gradient";
             }},
            {"stamp", 0, nullptr,
             "draw the time each frame is made into it (a row of black and white cells near the "
             "top), for measuring latency to a viewer on this machine",
             [o](const std::string&, std::string*) {
                 o->stamp = true;
                 return true;
             }},
            {"framebuffer", 0, "WxH[:LAYOUT]",
             "simulate a framebuffer device /dev/graphics/fb0 of WxH pixels that shows the panel; "
             "LAYOUT bgra8888 (default), rgba8888, rgb565 or rgb888 (24-bit packed)",
             [o](const std::string& v, std::string* why) {
                 FramebufferGeometry geometry;
                 if (!parseFramebufferGeometry(v, &geometry, why)) return false;
                 o->framebuffer = geometry;
                 return true;
             }},
            {"fps", 0, "N",
             "frame rate of continuous sessions and of the framebuffer, and the most frames on "
             "request, 1 to 240 (default 30)",
             [o](const std::string& v, std::string*) {
                 int64_t fps;
                 if (!parseInt(v, 1, 240, &fps)) return false;
                 o->panel.frameRate = int(fps);
                 return true;
             }},
            {"threads", 0, "N", "binder threads, 1 to 64 (default 4)",
             [o](const std::string& v, std::string*) {
                 int64_t threads;
                 if (!parseInt(v, 1, 64, &threads)) return false;
                 o->binderThreads = int(threads);
                 return true;
             }},
            {"classpath", 0, "PATH",
             "the Java framework's class path (default: the jars installed with the daemon)",
             textOption(&o->classPath)},
            {"log", 0, "FILE",
             "append the daemon's log to FILE (default: stderr); the Java VM's crash log goes "
             "beside it",
             textOption(&o->logPath)},
            {"log-level", 0, "LEVEL",
             "the lowest priority logged: verbose, debug, info (default), warn, error, fatal or "
             "silent",
             [o](const std::string& v, std::string*) {
                 return parseLogPriority(v, &o->logPriority);
             }},
            logFilterOption(&o->logFilter),
    });
}

}  // namespace

bool parseDaemonArguments(const std::vector<std::string>& args, DaemonOptions* out,
                          std::string* error) {
    // Filled in place of *out, which stays untouched when any check fails.
    DaemonOptions o;
    // Set before parsing, so that --socket replaces it.
    o.socketPath = defaultSocketPath();
    std::vector<std::string> operands;
    if (!parser(&o).parseInto(args, &operands, error, &o.help, &o.version)) return false;
    if (!operands.empty()) {
        *error = "unexpected argument '" + operands[0] + "'";
        return false;
    }
    // Has to wait until parsing is over, when the path is final; it covers the default path as
    // well as a given one.
    if (const std::string problem = socketPathProblem(o.socketPath); !problem.empty()) {
        *error = "cannot serve on " + o.socketPath + ": " + problem;
        return false;
    }
    *out = o;
    return true;
}

std::string daemonUsage(const std::string& program) {
    // The parser needs an object to point to, though only its help text is read and no option is
    // ever stored here.
    DaemonOptions ignored;
    return "Usage: " + program +
           " [OPTIONS]\n"
           "\n"
           "Hosts the remote-desktop service with a simulated display and serves it on a\n"
           "Unix-domain socket until SIGINT or SIGTERM. SIGHUP reopens the log and audit\n"
           "files, as logrotate's postrotate step asks; a renamed or deleted audit file is\n"
           "followed anyway.\n"
           "\n"
           "Options:\n" +
           parser(&ignored).helpText() +
           "\n"
           "Exit status: 0 stopped cleanly, 1 could not start, 2 bad command line, 3 another\n"
           "daemon serves the socket.\n";
}

}  // namespace rds
