#include "vnc/Log.h"

#include <rfb/rfb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace rds {

namespace {

std::mutex gLock;
bool gVerbose = false;

std::string format(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

void write(const std::string& text) {
    const std::string line = "rdsvnc: " + text + "\n";
    std::lock_guard<std::mutex> guard(gLock);
    std::fputs(line.c_str(), stderr);
}

bool endsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

void libraryMessage(const char* f, ...) {
    va_list args;
    va_start(args, f);
    write("rfb: " + format(f, args));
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
        write("rfb: " + text);
    } else if (gVerbose) {
        write("rfb: a viewer left: " + text);
    }
}

void quiet(const char*, ...) {}

}  // namespace

void vncLog(const char* f, ...) {
    va_list args;
    va_start(args, f);
    write(format(f, args));
    va_end(args);
}

void routeLibraryLog(bool verbose) {
    gVerbose = verbose;
    rfbLog = verbose ? libraryMessage : quiet;
    rfbErr = libraryError;
}

}  // namespace rds
