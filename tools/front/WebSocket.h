// A server's side of one WebSocket (RFC 6455) for the signaling of a WebRTC peer: text
// messages of at most kMaxMessage bytes, each in one frame (browsers never split messages this
// small), pings answered. Anything else is a protocol error that ends the connection.
//
// The descriptor is non-blocking; receive() takes what has arrived and returns whole messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rds {

class WebSocket {
  public:
    static constexpr size_t kMaxMessage = 64 * 1024;

    // Answers the upgrade request head (still unread in fd) for path. False with *error, after
    // an HTTP refusal where one can be sent: not a WebSocket request, another path, or an
    // Origin that is not the page's own (another site's page in the viewer's browser).
    static bool accept(int fd, const std::string& head, std::string* error);

    explicit WebSocket(int fd) : mFd(fd) {}

    enum class Read { kMessages, kClosed, kError };
    // Reads what is there; appends whole messages to *messages. kError sets *error.
    Read receive(std::vector<std::string>* messages, std::string* error);
    // Sends one text message; false when the peer does not take it within a few seconds.
    bool send(const std::string& text);
    // Sends a ping, which a browser answers whatever its page's script does.
    bool ping();
    void close(uint16_t code);
    size_t bytesReceived() const { return mReceived; }
    // When bytes last came from the peer (or the socket was made).
    std::chrono::steady_clock::time_point lastHeard() const { return mLastHeard; }

  private:
    bool sendFrame(uint8_t opcode, const std::string& payload);
    // Takes the frames that are whole out of mBuffer.
    Read parse(std::vector<std::string>* messages, std::string* error);

    int mFd;
    std::string mBuffer;
    size_t mReceived = 0;
    std::chrono::steady_clock::time_point mLastHeard = std::chrono::steady_clock::now();
};

}  // namespace rds
