// Turns a VNC viewer away with a reason it shows to its user ("a session is already
// running"), in the RFB handshake's own failure message, before the RFB server ever sees it.
#pragma once

#include <string>

namespace rds {

// Speaks the server's side of the handshake up to the failure and leaves fd open.
void refuseRfb(int fd, const std::string& reason);

}  // namespace rds
