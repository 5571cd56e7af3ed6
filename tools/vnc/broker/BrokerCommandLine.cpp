#include "vnc/broker/BrokerCommandLine.h"

#include "common/PasswordFile.h"
#include "common/ToolSupport.h"
#include "front/TcpListener.h"
#include "vnc/broker/BrokerTopics.h"

namespace rds {

// The setters keep the pointer o, so the options must outlive the parsing.
std::vector<OptionSpec> brokerOptionSpecs(BrokerOptions* o) {
    return {
            {"broker", 0, "URL",
             "dial out to this MQTT broker, mqtts://HOST[:PORT] (default port 8883; mqtt:// "
             "only to a loopback broker), and serve WebRTC sessions that operators open "
             "through it; needs --webrtc, --device-id and --broker-password-file",
             textOption(&o->url)},
            {"device-id", 0, "ID",
             "the device's id at the broker: its user name there and its topics' root; 1 to 64 "
             "of letters, digits, '.', '_' and '-'",
             [o](const std::string& v, std::string* detail) {
                 o->deviceId = v;
                 if (validDeviceId(v)) return true;
                 *detail = "1 to 64 of letters, digits, '.', '_' and '-'";
                 return false;
             }},
            {"broker-password-file", 0, "FILE",
             "the file whose first line is the device's password at the broker",
             textOption(&o->passwordFile)},
            {"broker-ca", 0, "FILE",
             "the CA certificate (PEM) that the broker's certificate is checked against "
             "(default: the system's)",
             textOption(&o->caFile)},
            {"broker-keepalive", 0, "S",
             "seconds between the device's keep-alives to the broker (default 30); the broker "
             "says the device is offline within 1.5 times that once it stops hearing from it",
             [o](const std::string& v, std::string*) {
                 int64_t value;
                 if (!parseInt(v, 5, 3600, &value)) return false;
                 o->keepAliveSeconds = int(value);
                 return true;
             }},
    };
}

// Fills tls, port and host as it goes, so after a false return they may hold parts of the refused
// URL.
bool parseBrokerUrl(const std::string& url, BrokerOptions* o, std::string* error) {
    std::string rest;
    if (url.compare(0, 8, "mqtts://") == 0) {
        o->tls = true;
        o->port = 8883;
        rest = url.substr(8);
    } else if (url.compare(0, 7, "mqtt://") == 0) {
        o->tls = false;
        o->port = 1883;
        rest = url.substr(7);
    } else {
        *error = "--broker " + url +
                 ": give mqtts://HOST[:PORT] (libmosquitto has no WebSocket client; the "
                 "browsers' WebSocket listener is the broker's own)";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // HOST[:PORT], HOST an IPv6 address in brackets.
    bool ok = !rest.empty();
    std::string port;
    size_t hostEnd = rest.size();
    if (ok && rest[0] == '[') {
        const size_t close = rest.find(']');
        ok = close != std::string::npos;
        if (ok) {
            // For [::1]:8884 the bracket closes at index 4, so the host is ::1, hostEnd is 5 and
            // the port text is 8884.
            o->host = rest.substr(1, close - 1);
            hostEnd = close + 1;
        }
    } else if (ok) {
        // Without a colon hostEnd is npos: substr then takes the whole text, and the port step
        // below is skipped. An unbracketed ::1 splits at its first colon, which leaves an empty
        // host and fails.
        hostEnd = rest.find(':');
        o->host = rest.substr(0, hostEnd);
    }
    if (ok && hostEnd < rest.size()) {
        // Refuses text after the bracket that is not a port, as in [::1]x, and a colon with
        // nothing behind it.
        ok = rest[hostEnd] == ':';
        port = rest.substr(hostEnd + 1);
        ok = ok && !port.empty();
    }
    // Starts as the scheme's default port, which stands when the URL names none.
    int64_t number = o->port;
    ok = ok && !o->host.empty() && o->host.find_first_of("/@?#[] ") == std::string::npos &&
         (port.empty() || parseInt(port, 1, 65535, &number));
    if (!ok) {
        *error = "--broker " + url + ": give mqtts://HOST[:PORT]";
        return false;
    }
    o->port = int(number);
    return true;
}

bool completeBrokerOptions(BrokerOptions* o, bool webrtcEnabled, std::string* error) {
    // The keep-alive is left out because it has a default and asks for no broker by itself.
    const bool any = !o->url.empty() || !o->deviceId.empty() || !o->passwordFile.empty() ||
                     !o->caFile.empty();
    if (!any) return true;
    if (o->url.empty() || o->deviceId.empty() || o->passwordFile.empty()) {
        *error = "--broker, --device-id and --broker-password-file come together";
        return false;
    }
    if (!webrtcEnabled) {
        *error = "--broker serves browsers over WebRTC: give --webrtc too";
        return false;
    }
    // Must come before the checks below, which read the tls and host it sets.
    if (!parseBrokerUrl(o->url, o, error)) return false;
    if (!o->tls && !isLoopback(o->host)) {
        *error = "--broker " + o->url +
                 ": the device's password would cross the network in the clear; give mqtts://";
        return false;
    }
    if (!o->tls && !o->caFile.empty()) {
        *error = "--broker-ca is for mqtts://";
        return false;
    }
    return readPasswordLine(o->passwordFile, "the broker password file", &o->password, error);
}

}  // namespace rds
