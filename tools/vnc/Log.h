// rdsvnc's messages: one line each on standard error, "rdsvnc: " first.
#pragma once

namespace rds {

__attribute__((format(printf, 1, 2))) void vncLog(const char* format, ...);

// Sends LibVNCServer's own messages to vncLog: its errors always, its progress when verbose.
void routeLibraryLog(bool verbose);

}  // namespace rds
