// How a WebRTC peer's signaling messages come and go: a browser's WebSocket on the bridge's own
// port, or a session's topics on an MQTT broker that the bridge dialled out to. The peer's thread
// owns the channel and polls its descriptor; whatever feeds the channel does so on its own side.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace rds {

class SignalingChannel {
  public:
    enum class Read { kMessages, kClosed, kError };

    virtual ~SignalingChannel() = default;

    // Readies the channel before the first message; false with *error.
    virtual bool open(std::string* error) = 0;
    // Readable when receive() may have something new.
    virtual int fd() const = 0;
    // Appends the whole messages that have arrived to *messages; kError sets *error.
    virtual Read receive(std::vector<std::string>* messages, std::string* error) = 0;
    // One text message; false when the other end is gone or does not take it.
    virtual bool send(const std::string& text) = 0;
    // Says goodbye where the transport has a way to; safe to repeat.
    virtual void close() = 0;
    // What the other end has sent, counted before any of it is looked at.
    virtual size_t bytesReceived() const = 0;
    // Who is at the other end, as log lines name it and the wrong-password ban counts it.
    virtual const std::string& address() const = 0;
    // Asks the other end to show that it is there, where the transport has a way to (a
    // WebSocket's ping); false when the other end is gone.
    virtual bool ping() { return true; }
    // When the other end was last heard from; a transport that cannot ask says now.
    virtual std::chrono::steady_clock::time_point lastHeard() const {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace rds
