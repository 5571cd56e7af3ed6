// A signaling WebSocket's bytes from a page, however they are cut into writes: the bridge's
// side takes whole messages of at most kMaxMessage bytes, answers pings, or ends the connection
// with a reason; once the page has half-closed, it ends. The request head that came before is
// looked at as the bridge looks at it (its path and its headers), and whether the bridge would
// let its page in (its Origin). The same frames go to noVNC's relay, in the same writes: what it
// passes on is never more than the page sent.
//
// Input: one byte of the write size (1 to 256), one length-prefixed piece of request head, then
// the bytes of the frames.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "front/HttpHead.h"
#include "front/Origin.h"
#include "front/WebSocket.h"
#include "front/WebSocketRelay.h"

namespace {

void drain(int fd) {
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

std::string frame(const std::string& payload, uint8_t first = 0x81) {
    std::string f(1, char(first));
    if (payload.size() < 126) {
        f += char(0x80 | payload.size());
    } else {
        f += char(0x80 | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xff);
    }
    f += std::string("\x12\x34\x56\x78", 4);
    for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ "\x12\x34\x56\x78"[i % 4]);
    return f;
}

}  // namespace

namespace rds::fuzz {

std::vector<std::vector<uint8_t>> seeds() {
    const std::string head =
            "GET /webrtc?x=1 HTTP/1.1\r\nHost: 127.0.0.1:5900\r\nOrigin: http://127.0.0.1:5900\r\n"
            "Upgrade: websocket\r\n\r\n";
    const std::vector<std::string> streams = {
            frame("{\"type\":\"auth\",\"response\":\"AAAA\"}"),
            frame("ping", 0x89) + frame("{\"type\":\"answer\",\"sdp\":\"v=0\"}"),
            frame(std::string(300, 'a')) + frame("", 0x88),
            frame("part", 0x01) + frame("rest", 0x80),
    };
    std::vector<std::vector<uint8_t>> out;
    for (const std::string& s : streams) {
        std::vector<uint8_t> seed = {16, uint8_t(head.size())};
        seed.insert(seed.end(), head.begin(), head.end());
        seed.insert(seed.end(), s.begin(), s.end());
        out.push_back(std::move(seed));
    }
    return out;
}

}  // namespace rds::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rds::fuzz::writeSeedsIfAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rds::fuzz::FuzzInput in(data, size);
    const size_t writeSize = 1 + in.byte();
    const std::vector<uint8_t> headBytes = in.piece();
    const std::string head(headBytes.begin(), headBytes.end());
    rds::requestPath(head);
    rds::headerValue(head, "Origin");
    rds::headerValue(head, "Sec-WebSocket-Key");
    rds::originAllowed(head, {"https://viewer.example"});
    const std::vector<uint8_t> stream = in.rest();
    {
        rds::WebSocketRelay relay{android::base::unique_fd(), android::base::unique_fd()};
        std::string plain, answers;
        for (size_t at = 0; at < stream.size(); at += writeSize) {
            const size_t n = std::min(writeSize, stream.size() - at);
            if (!relay.decode(stream.data() + at, n, &plain, &answers)) break;
        }
        if (plain.size() > stream.size()) std::abort();
    }

    android::base::unique_fd bridge, page;
    if (!android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, &bridge,
                                   &page)) {
        return 0;
    }
    rds::WebSocket socket(bridge.get());
    std::vector<std::string> messages;
    std::string error;
    rds::WebSocket::Read r = rds::WebSocket::Read::kMessages;
    for (size_t at = 0; at < stream.size() && r == rds::WebSocket::Read::kMessages;) {
        const size_t n = std::min(writeSize, stream.size() - at);
        if (send(page.get(), stream.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        at += n;
        r = socket.receive(&messages, &error);
        drain(page.get());
    }
    if (r == rds::WebSocket::Read::kMessages) {
        shutdown(page.get(), SHUT_WR);
        // Each call takes at most a chunk of what is left.
        for (size_t calls = 0; calls <= stream.size() / rds::WebSocket::kChunk + 1 &&
                               r == rds::WebSocket::Read::kMessages;
             ++calls) {
            r = socket.receive(&messages, &error);
        }
        if (r == rds::WebSocket::Read::kMessages) std::abort();  // a half-closed page lingers
    }
    if (r == rds::WebSocket::Read::kError && error.empty()) std::abort();  // an error says why
    for (const std::string& m : messages) {
        if (m.size() > rds::WebSocket::kMaxMessage) std::abort();
    }
    if (socket.bytesReceived() > stream.size()) std::abort();
    return 0;
}
