// The service manager's readiness protocol (systemd's Type=notify): a datagram of
// newline-separated "NAME=value" assignments to the Unix socket that $NOTIFY_SOCKET names, a
// path or, after '@', an abstract name. Written here rather than taken from libsystemd: the
// protocol is a single sendto(), documented as stable, and the tools then run the same with or
// without systemd installed.
#pragma once

#include <string>

namespace rds {

// Sends state ("READY=1", "STOPPING=1", "STATUS=...") to the service manager. True when it was
// sent or when no manager asked for it ($NOTIFY_SOCKET unset); false with *error otherwise.
bool notifyServiceManager(const std::string& state, std::string* error);

}  // namespace rds
