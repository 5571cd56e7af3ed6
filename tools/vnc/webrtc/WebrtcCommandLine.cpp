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

// The relay checks a minted credential as a session's media connects, within 30 s of the offer;
// the rest allows for the device's and the relay's clocks to differ.
constexpr int kDefaultTurnTtlSeconds = 330;

}  // namespace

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
             "a TURN relay for WebRTC over TCP, turn:HOST:PORT?transport=tcp; needs "
             "--turn-secret-file, or --turn-user and --turn-password-file",
             iceUrl("turn", &o->turnUrl)},
            {"turn-user", 0, "NAME",
             "the TURN relay's user name; with --turn-secret-file the identity in the names "
             "minted (default rdsvnc)",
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
            {"turn-secret-file", 0, "FILE",
             "the file whose first line is the secret shared with the TURN relay (coturn's "
             "static-auth-secret): each session is given credentials of its own that expire "
             "(TURN REST API), in place of --turn-password-file",
             [o](const std::string& v, std::string*) {
                 o->turnSecret = v;  // the path until completeWebrtcOptions reads it
                 return !v.empty();
             }},
            {"turn-ttl", 0, "S",
             "how long the credentials minted with --turn-secret-file stay valid, in seconds "
             "(default 330: the relay checks them as a session's media connects, within 30 s, "
             "and the rest allows for the device's and the relay's clocks to differ)",
             number(1, 86400, &o->turnTtlSeconds)},
    };
}

bool completeWebrtcOptions(WebrtcOptions* o, std::string* error) {
    const bool any = !o->turnUrl.empty() || !o->turnUser.empty() || !o->turnPassword.empty() ||
                     !o->turnSecret.empty();
    if ((any || !o->stunUrl.empty()) && !o->enabled) {
        *error = "--stun and --turn are for WebRTC: give --webrtc too";
        return false;
    }
    if (o->turnTtlSeconds != 0 && o->turnSecret.empty()) {
        *error = "--turn-ttl is for the credentials minted with --turn-secret-file";
        return false;
    }
    if (!any) return true;
    if (!o->turnSecret.empty() && !o->turnPassword.empty()) {
        *error = "--turn-secret-file and --turn-password-file are two ways to the relay: give one";
        return false;
    }
    if (!o->turnSecret.empty()) {
        if (o->turnUrl.empty()) {
            *error = "--turn-secret-file needs --turn";
            return false;
        }
        if (o->turnUser.empty()) o->turnUser = "rdsvnc";
        if (o->turnTtlSeconds == 0) o->turnTtlSeconds = kDefaultTurnTtlSeconds;
        // The relay reads the expiry up to the first colon of the name.
        if (o->turnUser.find(':') != std::string::npos) {
            *error = "--turn-user " + o->turnUser + ": a name minted with a secret has no ':'";
            return false;
        }
    } else if (o->turnUrl.empty() || o->turnUser.empty() || o->turnPassword.empty()) {
        *error = "--turn, --turn-user and --turn-password-file come together";
        return false;
    }
    // libnice 0.1.21 aborts the whole process on a connectivity check between two UDP relay
    // allocations, one of them ours: over TCP the bridge holds none.
    const std::string tcp = "?transport=tcp";
    if (o->turnUrl.size() < tcp.size() ||
        o->turnUrl.compare(o->turnUrl.size() - tcp.size(), tcp.size(), tcp) != 0) {
        *error = "--turn " + o->turnUrl +
                 ": a relay over UDP is refused (libnice 0.1.21 aborts on UDP relay pairs); give "
                 "turn:HOST:PORT?transport=tcp";
        return false;
    }
    if (!o->turnSecret.empty()) {
        const std::string file = o->turnSecret;
        return readPasswordLine(file, "the TURN secret file", &o->turnSecret, error);
    }
    const std::string file = o->turnPassword;
    return readPasswordLine(file, "the TURN password file", &o->turnPassword, error);
}

}  // namespace rds
