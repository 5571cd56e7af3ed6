// Signaling over the browser's WebSocket on /webrtc of the bridge's port.
#pragma once

#include <string>

#include <android-base/unique_fd.h>

#include "vnc/webrtc/SignalingChannel.h"
#include "front/WebSocket.h"

namespace rds {

class WebSocketChannel : public SignalingChannel {
  public:
    // Takes fd, whose upgrade request head is still unread, from address (the peer's own, when
    // fd is the plain side of its TLS).
    WebSocketChannel(android::base::unique_fd fd, std::string head, std::string address);
    ~WebSocketChannel() override;

    bool open(std::string* error) override;
    int fd() const override { return mFd.get(); }
    Read receive(std::vector<std::string>* messages, std::string* error) override;
    bool send(const std::string& text) override { return mSocket.send(text); }
    void close() override;
    size_t bytesReceived() const override { return mSocket.bytesReceived(); }
    const std::string& address() const override { return mAddress; }
    bool ping() override { return mSocket.ping(); }
    std::chrono::steady_clock::time_point lastHeard() const override { return mSocket.lastHeard(); }

  private:
    android::base::unique_fd mFd;
    const std::string mHead;
    const std::string mAddress;
    WebSocket mSocket;
    bool mOpen = false;
};

}  // namespace rds
