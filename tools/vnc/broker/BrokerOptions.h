// What the bridge's dial-out path is told on the command line: the MQTT broker it connects out
// to, the device's id there, and the secrets to do it with.
#pragma once

#include <string>

namespace rds {

struct BrokerOptions {
    std::string url;  // --broker mqtts://HOST[:PORT] (or mqtt:// to a loopback broker)
    std::string host;
    int port = 0;
    bool tls = true;
    std::string deviceId;  // the broker user and client id, and the topics' root
    std::string passwordFile;
    std::string password;  // read from passwordFile
    std::string caFile;    // the broker's CA, else the system's
    int keepAliveSeconds = 30;
};

}  // namespace rds
