#include "vnc/Log.h"

#include <rfb/rfb.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace rds {

namespace {

std::mutex gLock;

void write(const char* prefix, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = std::string("rdsvnc: ") + prefix + text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line += '\n';
    std::lock_guard<std::mutex> guard(gLock);
    std::fputs(line.c_str(), stderr);
}

void libraryMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write("rfb: ", format, args);
    va_end(args);
}

void quiet(const char*, ...) {}

}  // namespace

void vncLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write("", format, args);
    va_end(args);
}

void routeLibraryLog(bool verbose) {
    rfbLog = verbose ? libraryMessage : quiet;
    rfbErr = libraryMessage;
}

}  // namespace rds
