// How a client tool meets SIGINT and SIGTERM: blocked in every thread, so that one thread of the
// tool's own takes them with sigwait and stops its session before the tool exits.
#pragma once

namespace rds {

// Blocks SIGINT and SIGTERM and ignores SIGPIPE (a peer's end is seen as EPIPE). Call before
// any thread starts, so that every thread inherits the mask.
void blockStopSignals();

}  // namespace rds
