/*
 * Describes the WebRTC command-line options and checks how they fit together. Each spec's callback
 * validates one value and writes it straight into the WebrtcOptions it was built for. What depends
 * on several options waits for completeWebrtcOptions(), to be called once after parsing, since the
 * options may come in any order.
 */
#include "vnc/webrtc/WebrtcCommandLine.h"

#include "common/PasswordFile.h"
#include "common/ToolSupport.h"

namespace rds {

namespace {

// Builds a callback that accepts whole numbers from min to max, both included, and leaves *field
// as it was when the value is refused.
auto number(int64_t min, int64_t max, int* field) {
    return [=](const std::string& v, std::string*) {
        int64_t value;
        if (!parseInt(v, min, max, &value)) return false;
        *field = int(value);
        return true;
    };
}

// An ICE server's URL as RTCIceServer takes it: SCHEME:HOST:PORT, a query at most.
auto iceUrl(const std::string& scheme, std::string* field) {
    return [=](const std::string& v, std::string* detail) {
        const std::string prefix = scheme + ":";
        if (v.compare(0, prefix.size(), prefix) != 0 || v.size() == prefix.size() ||
            v.find_first_of(" \"\\/@") != std::string::npos) {
            *detail = "give " + scheme + ":HOST:PORT";
            return false;
        }
        *field = v;
        return true;
    };
}

}  // namespace

// The callbacks keep the pointer o, so the options must outlive the returned specs.
std::vector<OptionSpec> webrtcOptionSpecs(WebrtcOptions* o) {
    return {
            {"webrtc", 0, nullptr,
             "serve browsers H.264 over WebRTC too, noVNC when it cannot connect (off by "
             "default: see the viewers' page on libnice)",
             [o](const std::string&, std::string*) {
                 o->enabled = true;
                 return true;
             }},
            {"encoder", 0, "NAME", "the H.264 encoder for WebRTC: x264 (default) or openh264",
             [o](const std::string& v, std::string*) {
                 o->encoder = v;
                 // The name is stored before it is checked, so a refused value stays in the field;
                 // the result is what counts.
                 return v == "x264" || v == "openh264";
             }},
            {"bitrate", 0, "KBPS", "the WebRTC stream's bitrate in kbit/s (default 2000)",
             number(100, 50000, &o->bitrateKbps)},
            {"fps", 0, "N", "the WebRTC stream's highest frame rate (default 30)",
             number(1, 120, &o->fps)},
            {"key-interval", 0, "S",
             "seconds between the stream's key frames at most (default 10; a peer asks for one "
             "when it loses a frame)",
             number(1, 600, &o->keyFrameSeconds)},
            {"encoder-threads", 0, "N", "the H.264 encoder's threads (default 4)",
             number(1, 64, &o->threads)},
            {"stun", 0, "URL", "a STUN server for WebRTC, stun:HOST:PORT",
             iceUrl("stun", &o->stunUrl)},
            {"turn", 0, "URL",
             "a TURN relay for WebRTC over TCP, turn:HOST:PORT?transport=tcp; needs --turn-user "
             "and --turn-password-file",
             iceUrl("turn", &o->turnUrl)},
            {"turn-user", 0, "NAME", "the TURN relay's user name",
             [o](const std::string& v, std::string*) {
                 o->turnUser = v;
                 return !v.empty();
             }},
            {"turn-password-file", 0, "FILE",
             "the file whose first line is the TURN relay's password (browsers are given it "
             "with the offer)",
             [o](const std::string& v, std::string*) {
                 o->turnPassword = v;  // the path until completeWebrtcOptions reads it
                 return !v.empty();
             }},
    };
}

bool completeWebrtcOptions(WebrtcOptions* o, std::string* error) {
    // One of the three TURN options is enough to require the other two.
    const bool any = !o->turnUrl.empty() || !o->turnUser.empty() || !o->turnPassword.empty();
    if ((any || !o->stunUrl.empty()) && !o->enabled) {
        *error = "--stun and --turn are for WebRTC: give --webrtc too";
        return false;
    }
    // STUN alone has nothing more to check.
    if (!any) return true;
    if (o->turnUrl.empty() || o->turnUser.empty() || o->turnPassword.empty()) {
        *error = "--turn, --turn-user and --turn-password-file come together";
        return false;
    }
    // libnice 0.1.21 aborts the whole process on a connectivity check between two UDP relay
    // allocations, one of them ours: over TCP the bridge holds none.
    const std::string tcp = "?transport=tcp";
    // The length is compared first because the subtraction would wrap around for a shorter URL.
    // "turn:h:3478?transport=tcp" has 25 characters and the suffix 14, so the comparison starts at
    // 11. The suffix must match exactly, case included.
    if (o->turnUrl.size() < tcp.size() ||
        o->turnUrl.compare(o->turnUrl.size() - tcp.size(), tcp.size(), tcp) != 0) {
        *error = "--turn " + o->turnUrl +
                 ": a relay over UDP is refused (libnice 0.1.21 aborts on UDP relay pairs); give "
                 "turn:HOST:PORT?transport=tcp";
        return false;
    }
    // The password replaces the path in the same field, so the path is copied to survive the
    // write. A second call would take the password for a file name.
    const std::string file = o->turnPassword;
    return readPasswordLine(file, "the TURN password file", &o->turnPassword, error);
}

}  // namespace rds
