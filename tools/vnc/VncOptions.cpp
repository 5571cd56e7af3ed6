#include "vnc/VncOptions.h"

#include "common/LogcatLogger.h"
#include "common/PasswordFile.h"
#include "common/ToolSupport.h"
#include "front/TcpListener.h"
#include "vnc/broker/BrokerCommandLine.h"
#include "vnc/record/RecordCommandLine.h"
#include "vnc/webrtc/WebrtcCommandLine.h"

namespace rds {

namespace {

OptionParser parser(BridgeOptions* o, LogFilter* filter) {
    auto number = [](int64_t min, int64_t max, auto apply) {
        return [=](const std::string& v, std::string*) {
            int64_t value;
            if (!parseInt(v, min, max, &value)) return false;
            apply(value);
            return true;
        };
    };
    std::vector<OptionSpec> specs = {
            {"socket", 0, "PATH",
             "the daemon's socket (default: $REMOTEDESKTOP_SOCKET, "
             "$XDG_RUNTIME_DIR/remotedesktop.sock or /tmp/remotedesktop-UID.sock)",
             textOption(&o->socketPath)},
            {"listen", 0, "ADDR",
             "the numeric address to serve viewers on (default 127.0.0.1); one that is not "
             "loopback needs --password-file",
             textOption(&o->listenAddress)},
            {"port", 'p', "N",
             "the TCP port for VNC viewers and browsers alike (default 5900; 0 picks a free one)",
             number(0, 65535, [o](int64_t v) { o->port = int(v); })},
            {"password-file", 0, "FILE",
             "ask every viewer for the password in the file's first line (VNC authentication, "
             "which uses its first 8 characters)",
             textOption(&o->passwordFile)},
            {"web", 0, "DIR",
             "the folder of the browser page, with page/ and node_modules/ as the source "
             "tree's web/ (default: ../share/remotedesktopservice/web from the program's "
             "folder)",
             [o](const std::string& v, std::string*) {
                 o->pageDir = v + "/page";
                 o->noVncDir = v + "/node_modules/@novnc/novnc";
                 return !v.empty();
             }},
            {"grace", 0, "MS",
             "how long the session outlives its last viewer, in milliseconds (default 3000)",
             number(0, 3600 * 1000, [o](int64_t v) { o->grace = std::chrono::milliseconds(v); })},
            {"max-viewers", 0, "N", "how many viewers may watch at once (default 16)",
             number(1, 256, [o](int64_t v) { o->maxViewers = int(v); })},
            {"auth-failures", 0, "N",
             "wrong passwords from one address before it is refused for the ban time "
             "(default 5; 0: never refused); each is answered a second late",
             number(0, 1000, [o](int64_t v) { o->peers.maxFailures = int(v); })},
            {"auth-ban", 0, "S",
             "how long, in seconds, an address is refused after too many wrong passwords, "
             "and the window they are counted in (default 600)",
             number(1, 7 * 24 * 3600, [o](int64_t v) { o->peers.ban = std::chrono::seconds(v); })},
            {"prefer-fb0", 0, nullptr,
             "read frames through the framebuffer device when the service has one (else the "
             "service serves shared memory)",
             [o](const std::string&, std::string*) {
                 o->preferFb0 = true;
                 return true;
             }},
            {"log-level", 0, "LEVEL",
             "the lowest priority of the platform's log lines shown: verbose, debug, info, "
             "warn, error, fatal or silent (default warn)",
             [o](const std::string& v, std::string*) {
                 return parseLogPriority(v, &o->logPriority);
             }},
            {"connect", 0, "HOST[:PORT]",
             "also dial a VNC viewer that listens there (vncviewer -listen; port 5500 unless "
             "given; [ADDR]:PORT for IPv6), again whenever it is gone; one beyond loopback "
             "needs --password-file",
             [o](const std::string& v, std::string* detail) {
                 return parseReverseTarget(v, &o->reverse, detail);
             }},
            {"tls-cert", 0, "FILE",
             "serve the page and its WebSockets over TLS only (HTTPS, WSS; plain requests "
             "are redirected) with the certificate chain in FILE (PEM); VNC viewers keep "
             "speaking RFB on the same port",
             textOption(&o->tlsCert)},
            {"tls-key", 0, "FILE", "the private key of --tls-cert (PEM)", textOption(&o->tlsKey)},
            {"allow-origin", 0, "ORIGIN",
             "also let pages of ORIGIN (scheme://host[:port], as browsers send it) open the "
             "viewer's WebSockets, which only the bridge's own page may by default; repeatable",
             [o](const std::string& v, std::string*) {
                 o->allowedOrigins.push_back(v);
                 return v.find("://") != std::string::npos;
             }},
            logFilterOption(filter),
            {"verbose", 'v', nullptr, "also log LibVNCServer's progress messages",
             [o](const std::string&, std::string*) {
                 o->verbose = true;
                 return true;
             }},
    };
    for (OptionSpec& spec : webrtcOptionSpecs(&o->webrtc)) specs.push_back(std::move(spec));
    for (OptionSpec& spec : recordOptionSpecs(&o->record)) specs.push_back(std::move(spec));
    for (OptionSpec& spec : brokerOptionSpecs(&o->broker)) specs.push_back(std::move(spec));
    return OptionParser(std::move(specs));
}

}  // namespace

VncCommandLine parseVncArguments(const std::vector<std::string>& args, const std::string& webDir) {
    VncCommandLine c;
    // Set before the parse, so that --socket and --web can replace them.
    c.bridge.socketPath = defaultSocketPath();
    c.bridge.pageDir = webDir + "/page";
    c.bridge.noVncDir = webDir + "/node_modules/@novnc/novnc";
    std::vector<std::string> operands;
    c.outcome = parser(&c.bridge, &c.logFilter).parse(args, &operands, &c.error);
    if (c.outcome != OptionParser::Outcome::kRun) return c;
    // The first check that fails ends the chain, so one error is reported at a time. The two
    // complete calls have empty branches because they are given c.error to fill themselves; when
    // they return true the chain goes on. The broker's is handed webrtc.enabled, so it follows the
    // one that completes the WebRTC options.
    if (!operands.empty()) {
        c.error = "unexpected argument '" + operands[0] + "'";
    } else if (!completeWebrtcOptions(&c.bridge.webrtc, &c.error)) {
    } else if (!completeBrokerOptions(&c.bridge.broker, c.bridge.webrtc.enabled, &c.error)) {
    } else if (!isLoopback(c.bridge.listenAddress) && c.bridge.passwordFile.empty()) {
        c.error = "--listen " + c.bridge.listenAddress +
                  " lets other machines connect: give --password-file too (and tunnel the "
                  "port beyond a trusted network)";
    } else if (c.bridge.tlsCert.empty() != c.bridge.tlsKey.empty()) {
        // Unequal emptiness means that just one of the two was given; both or neither pass.
        c.error = "--tls-cert and --tls-key go together";
    } else if (!c.bridge.reverse.host.empty() && !isLoopbackTarget(c.bridge.reverse) &&
               c.bridge.passwordFile.empty()) {
        // An empty reverse host skips this rule, so it concerns only a target that was given.
        c.error = "--connect " + c.bridge.reverse.host +
                  " sends the screen to another machine: give --password-file too, which the "
                  "listening viewer must know";
    }
    // Failure is told by the text in c.error alone, so a check added above must set it, or the
    // outcome stays kRun.
    if (!c.error.empty()) c.outcome = OptionParser::Outcome::kError;
    return c;
}

// The table needs objects to point at even when only its help text is wanted; nothing is parsed
// into these two.
std::string vncUsage() {
    BridgeOptions ignored;
    LogFilter ignoredFilter;
    return "Usage: rdsvnc [OPTIONS]\n\n"
           "Shows the remote-desktop session to VNC viewers and web browsers: the first viewer\n"
           "starts a session, the last one leaving stops it. View only.\n\nOptions:\n" +
           parser(&ignored, &ignoredFilter).helpText() +
           "\nExit status: 0 stopped by SIGINT or SIGTERM, 1 cannot listen, 2 bad command "
           "line.\n";
}

// On success the list is replaced by a single entry, the whole line, not cut to eight characters
// here. On failure *passwords is left untouched.
bool readPasswordFile(const std::string& path, std::vector<std::string>* passwords,
                      std::string* error) {
    std::string password;
    if (!readPasswordLine(path, "the password file", &password, error)) return false;
    *passwords = {password};
    return true;
}

}  // namespace rds
