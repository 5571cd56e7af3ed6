// Tells what a new connection on the bridge's one port speaks, from its first bytes, without
// taking them: an RFB viewer waits for the server to speak first, a browser sends an HTTP
// request at once, for the page's files or for a WebSocket that carries RFB, or starts TLS
// with a ClientHello (a handshake record, 0x16, of TLS's major version 3).
#pragma once

#include <chrono>
#include <string>

namespace rds {

struct Greeting {
    enum Kind {
        kRfb,        // silent within the wait: a VNC viewer
        kWebSocket,  // an HTTP request that asks to upgrade to a WebSocket
        kHttp,       // any other HTTP request; head holds it, through its blank line
        kTls,        // a TLS handshake
        kRejected,   // garbage, an oversized or unfinished request, or the peer left
    };
    Kind kind = kRejected;
    std::string head;
};

// Waits at most silence for a first byte, and at most requestTime for a whole request head
// (of at most kMaxHead bytes). The bytes stay unread in the socket.
Greeting sniff(int fd, std::chrono::milliseconds silence, std::chrono::milliseconds requestTime);

constexpr size_t kMaxHead = 8192;

}  // namespace rds
