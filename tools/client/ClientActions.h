// What each command of the client tool does; each returns the tool's exit status (ExitCode).
#pragma once

namespace rds {

struct ClientOptions;

int runInfo(const ClientOptions& options);
int runCapture(const ClientOptions& options);
int runWatch(const ClientOptions& options);
int runStop(const ClientOptions& options);

}  // namespace rds
