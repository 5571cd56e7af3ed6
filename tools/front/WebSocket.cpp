#include "front/WebSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <glib.h>

#include "front/HttpHead.h"
#include "front/SocketIo.h"

namespace rds {

namespace {

using namespace std::chrono_literals;

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

void answer(int fd, const char* status) {
    const std::string text = std::string("HTTP/1.1 ") + status +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    sendAll(fd, text.data(), text.size(), 2s);
}

}  // namespace

void WebSocket::refuse(int fd, const std::string& head, const char* status) {
    // Read first: a socket closed with a request unread resets, and the answer may be lost.
    std::string discard(head.size(), '\0');
    if (receiveExact(fd, discard.data(), discard.size(), 2s)) answer(fd, status);
}

bool WebSocket::accept(int fd, const std::string& head, std::string* error) {
    std::string discard(head.size(), '\0');
    if (!receiveExact(fd, discard.data(), discard.size(), 2s)) {
        *error = "the request could not be read";
        return false;
    }
    const std::string key = headerValue(head, "Sec-WebSocket-Key");
    if (head.compare(0, 4, "GET ") != 0 || key.empty() ||
        headerValue(head, "Sec-WebSocket-Version") != "13") {
        answer(fd, "400 Bad Request");
        *error = "not a WebSocket request";
        return false;
    }
    const std::string joined = key + kGuid;
    guint8 digest[20];
    gsize length = sizeof digest;
    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, reinterpret_cast<const guchar*>(joined.data()), gssize(joined.size()));
    g_checksum_get_digest(sha1, digest, &length);
    g_checksum_free(sha1);
    gchar* accept = g_base64_encode(digest, length);
    const std::string reply =
            std::string(
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: "
                    "websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ") +
            accept + "\r\n\r\n";
    g_free(accept);
    if (!sendAll(fd, reply.data(), reply.size(), 2s)) {
        *error = "the answer to the request could not be sent";
        return false;
    }
    return true;
}

WebSocket::Read WebSocket::receive(std::vector<std::string>* messages, std::string* error) {
    char chunk[kChunk];
    for (;;) {
        const ssize_t got = recv(mFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            mReceived += size_t(got);
            mLastHeard = std::chrono::steady_clock::now();
            mBuffer.append(chunk, size_t(got));
            return parse(messages, error);
        }
        if (got == 0) return Read::kClosed;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kMessages;
        if (errno != EINTR) return Read::kClosed;
    }
}

bool WebSocket::spend() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    mTokens = std::min(
            kFrameBurst,
            mTokens + kFramesPerSecond * std::chrono::duration<double>(now - mRefilled).count());
    mRefilled = now;
    return (mTokens -= 1) >= 0;
}

WebSocket::Read WebSocket::parse(std::vector<std::string>* messages, std::string* error) {
    for (;;) {
        if (mBuffer.size() < 2) return Read::kMessages;
        const auto* b = reinterpret_cast<const uint8_t*>(mBuffer.data());
        const bool fin = (b[0] & 0x80) != 0;
        const uint8_t opcode = b[0] & 0x0f;
        if ((b[0] & 0x70) != 0) {
            *error = "a WebSocket frame with reserved bits set";
            return Read::kError;
        }
        if ((b[1] & 0x80) == 0) {
            *error = "an unmasked WebSocket frame";
            return Read::kError;
        }
        uint64_t length = b[1] & 0x7f;
        size_t at = 2;
        if (length == 126 || length == 127) {
            const size_t bytes = length == 126 ? 2 : 8;
            if (mBuffer.size() < at + bytes) return Read::kMessages;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | b[at + i];
            at += bytes;
        }
        // A control frame (close, ping, pong) is whole and short: a pong is never more than
        // the page's 125 bytes sent back.
        if ((opcode & 0x8) != 0 && (!fin || length > 125)) {
            *error = "a WebSocket control frame that is fragmented or over 125 bytes";
            return Read::kError;
        }
        if (length > kMaxMessage) {
            *error = "a WebSocket message of " + std::to_string(length) + " bytes (at most " +
                     std::to_string(kMaxMessage) + ")";
            return Read::kError;
        }
        if (mBuffer.size() < at + 4 + length) return Read::kMessages;
        if (!spend()) {
            *error = "WebSocket frames faster than " + std::to_string(int(kFramesPerSecond)) +
                     " a second";
            return Read::kError;
        }
        const uint8_t* mask = b + at;
        std::string payload = mBuffer.substr(at + 4, size_t(length));
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ mask[i % 4]);
        mBuffer.erase(0, at + 4 + size_t(length));
        switch (opcode) {
            case 0x1:
                if (!fin) {
                    *error = "a fragmented WebSocket message";
                    return Read::kError;
                }
                messages->push_back(std::move(payload));
                break;
            case 0x8:
                return Read::kClosed;
            case 0x9:
                if (!sendFrame(0xA, payload)) return Read::kClosed;
                break;
            case 0xA:
                break;
            default:
                *error = "a WebSocket frame of opcode " + std::to_string(opcode) +
                         " (text messages only)";
                return Read::kError;
        }
    }
}

bool WebSocket::sendFrame(uint8_t opcode, const std::string& payload) {
    std::string frame;
    frame += char(0x80 | opcode);
    if (payload.size() < 126) {
        frame += char(payload.size());
    } else if (payload.size() <= 0xffff) {
        frame += char(126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xff);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((payload.size() >> shift) & 0xff);
    }
    frame += payload;
    return sendAll(mFd, frame.data(), frame.size(), 5s);
}

bool WebSocket::send(const std::string& text) {
    return sendFrame(0x1, text);
}

bool WebSocket::ping() {
    return sendFrame(0x9, "");
}

void WebSocket::close(uint16_t code) {
    std::string payload;
    payload += char(code >> 8);
    payload += char(code & 0xff);
    sendFrame(0x8, payload);
}

}  // namespace rds
