// LibVNCServer's own messages, as rdsvnc's lines.
#pragma once

namespace rds {

// Sends the library's messages to vncLog: its errors always (but a viewer's reset connection,
// which is how viewers leave, only when verbose), its progress when verbose.
void routeLibraryLog(bool verbose);

}  // namespace rds
