#include "front/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace rds {

namespace {

std::mutex gLock;

}  // namespace

void vncLog(const char* f, ...) {
    char text[1024];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line = "rdsvnc: " + line + "\n";
    std::lock_guard<std::mutex> guard(gLock);
    std::fputs(line.c_str(), stderr);
}

}  // namespace rds
