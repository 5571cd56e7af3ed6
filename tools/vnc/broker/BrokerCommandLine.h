// The dial-out path's part of rdsvnc's command line.
#pragma once

#include <string>
#include <vector>

#include "common/OptionParser.h"
#include "vnc/broker/BrokerOptions.h"

namespace rds {

std::vector<OptionSpec> brokerOptionSpecs(BrokerOptions* options);

// After parsing: checks that the options come together and with --webrtc (webrtcEnabled), and
// reads the password file. False with *error.
bool completeBrokerOptions(BrokerOptions* options, bool webrtcEnabled, std::string* error);

// Splits mqtts://HOST[:PORT] or mqtt://HOST[:PORT] (HOST a name, an IPv4 address or a bracketed
// IPv6 one); false with *error.
bool parseBrokerUrl(const std::string& url, BrokerOptions* options, std::string* error);

}  // namespace rds
