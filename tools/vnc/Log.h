// rdsvnc's messages: one line each on standard error, "rdsvnc: " first.
#pragma once

namespace rds {

__attribute__((format(printf, 1, 2))) void vncLog(const char* format, ...);

// Sends LibVNCServer's own messages to vncLog: its errors always (but a viewer's reset connection,
// which is how viewers leave, only when verbose), its progress when verbose.
void routeLibraryLog(bool verbose);

}  // namespace rds
