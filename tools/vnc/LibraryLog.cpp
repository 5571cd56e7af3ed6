#include "vnc/LibraryLog.h"

#include <rfb/rfb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/Log.h"

namespace rds {

namespace {

bool gVerbose = false;

std::string format(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

bool endsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

void libraryMessage(const char* f, ...) {
    va_list args;
    va_start(args, f);
    vncLog("rfb: %s", format(f, args).c_str());
    va_end(args);
}

// The library reports a viewer that went away (a browser tab closed, a viewer killed) as a
// failed read or write, "...: Connection reset by peer". That is how viewers leave, not an
// error: it is progress, shown with --verbose as the library's "Client gone" is.
void libraryError(const char* f, ...) {
    va_list args;
    va_start(args, f);
    const std::string text = format(f, args);
    va_end(args);
    // A VNC viewer comes to the library through a socket pair (RfbServer::adoptAuthenticated),
    // where its setting of TCP_NODELAY fails; the viewer's own socket has it already.
    if (text.find("can't set TCP_NODELAY") != std::string::npos) return;
    const bool viewerLeft =
            endsWith(text, std::strerror(ECONNRESET)) || endsWith(text, std::strerror(EPIPE));
    if (!viewerLeft) {
        // Most of the library's errors are a peer's doing (a bad WebSocket request, a broken
        // handshake), which it can repeat at will: each of the library's own formats is a kind.
        strangerLogAs(f, "rfb: %s", text.c_str());
    } else if (gVerbose) {
        vncLog("rfb: a viewer left: %s", text.c_str());
    }
}

void quiet(const char*, ...) {}

}  // namespace

void routeLibraryLog(bool verbose) {
    gVerbose = verbose;
    rfbLog = verbose ? libraryMessage : quiet;
    rfbErr = libraryError;
}

}  // namespace rds
