// What each command of the client tool does; each returns the tool's exit status (ExitCode).
#pragma once

namespace rds {

class StopSignals;
struct ClientOptions;

int runInfo(const ClientOptions& options, StopSignals& signals);
int runCapture(const ClientOptions& options, StopSignals& signals);
int runWatch(const ClientOptions& options, StopSignals& signals);
// Runs the recorder, which alone links the video encoders, in place of this process.
int runRecorder(const ClientOptions& options, StopSignals& signals);
int runStop(const ClientOptions& options, StopSignals& signals);

}  // namespace rds
