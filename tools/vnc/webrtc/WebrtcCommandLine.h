// The WebRTC path's part of rdsvnc's command line.
#pragma once

#include <string>
#include <vector>

#include "common/OptionParser.h"
#include "vnc/webrtc/WebrtcOptions.h"

namespace rds {

std::vector<OptionSpec> webrtcOptionSpecs(WebrtcOptions* options);

// After parsing: reads the TURN password file and checks that the TURN options come together.
// False with *error.
bool completeWebrtcOptions(WebrtcOptions* options, std::string* error);

}  // namespace rds
