#include "vnc/RfbRefusal.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>

#include "vnc/SocketIo.h"

namespace rds {

void refuseRfb(int fd, const std::string& reason) {
    using namespace std::chrono_literals;
    static constexpr char kVersion[] = "RFB 003.008\n";
    if (!sendAll(fd, kVersion, 12, 2s)) return;
    char theirs[13] = {};
    if (!receiveExact(fd, theirs, 12, 5s)) return;
    int major = 0;
    int minor = 0;
    if (std::sscanf(theirs, "RFB %03d.%03d\n", &major, &minor) != 2) return;

    // Version 3.3 has the server choose the security type, 0 meaning failure; from 3.7 on the
    // server offers a list of types, and an empty list means failure. The reason follows both.
    std::string message;
    if (major == 3 && minor < 7) {
        message.append(4, '\0');
    } else {
        message.append(1, '\0');
    }
    const uint32_t length = htonl(uint32_t(reason.size()));
    message.append(reinterpret_cast<const char*>(&length), 4);
    message += reason;
    sendAll(fd, message.data(), message.size(), 2s);
}

}  // namespace rds
