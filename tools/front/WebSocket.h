// A server's side of one WebSocket (RFC 6455) for the signaling of a WebRTC peer: text
// messages of at most kMaxMessage bytes, each in one frame (browsers never split messages this
// small), pings answered. Anything else is a protocol error that ends the connection.
//
// The descriptor is non-blocking; receive() takes what has arrived and returns whole messages.
// A peer pays for what it sends as it arrives: each call reads at most kChunk bytes and parses
// them at once, so that no more than one unfinished frame and a chunk are ever held, and every
// frame, a ping or a pong as much as a message, takes a token from the frame budget: a flood of
// tiny frames ends the connection instead of growing the bridge and keeping a core busy.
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
    static constexpr size_t kChunk = 16 * 1024;
    // Frames of any kind: a burst and a steady rate, far above what a page's signaling sends
    // (its messages have a budget of their own) and its answers to the bridge's pings.
    static constexpr double kFrameBurst = 120;
    static constexpr double kFramesPerSecond = 20;

    // Answers the upgrade request head (still unread in fd). False with *error, after an HTTP
    // refusal where one can be sent: not a WebSocket request. Whose page may ask is the
    // bridge's one check before (front/Origin.h).
    static bool accept(int fd, const std::string& head, std::string* error);
    // Reads the request head (still unread in fd) and answers it with an HTTP status alone.
    static void refuse(int fd, const std::string& head, const char* status);

    explicit WebSocket(int fd) : mFd(fd) {}

    enum class Read { kMessages, kClosed, kError };
    // Reads what is there, up to kChunk bytes; appends whole messages to *messages. kError sets
    // *error. The caller comes back when the descriptor is readable again.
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
    // Takes a frame's token; false when the budget is spent.
    bool spend();

    int mFd;
    std::string mBuffer;  // an unfinished frame
    size_t mReceived = 0;
    double mTokens = kFrameBurst;
    std::chrono::steady_clock::time_point mRefilled = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mLastHeard = std::chrono::steady_clock::now();
};

}  // namespace rds
