// rdsctl record itself, in the recorder program that rdsctl runs for it: the only part of the
// client that encodes video, and so the only one that loads GStreamer.
#pragma once

namespace rds {

class StopSignals;
struct ClientOptions;

int runRecord(const ClientOptions& options, StopSignals& signals);

}  // namespace rds
