/*
 * Adapts WebSocket to the SignalingChannel interface and owns the descriptor, which the WebSocket
 * only borrows; open() must succeed before messages are exchanged.
 */
#include "vnc/webrtc/WebSocketChannel.h"

#include <fcntl.h>

namespace rds {

// mSocket copies the descriptor's number, so mFd must stay declared before it.
WebSocketChannel::WebSocketChannel(android::base::unique_fd fd, std::string head,
                                   std::string address)
    : mFd(std::move(fd)), mHead(std::move(head)), mAddress(std::move(address)), mSocket(mFd) {}

WebSocketChannel::~WebSocketChannel() {
    close();
}

bool WebSocketChannel::open(std::string* error) {
    if (!WebSocket::accept(mFd, mHead, error)) return false;
    // The peer reads whatever poll reported; a blocking read there would hang it.
    if (fcntl(mFd, F_SETFL, fcntl(mFd, F_GETFL) | O_NONBLOCK) != 0) {
        *error = "cannot make the socket non-blocking";
        return false;
    }
    mOpen = true;
    return true;
}

SignalingChannel::Read WebSocketChannel::receive(std::vector<std::string>* messages,
                                                 std::string* error) {
    switch (mSocket.receive(messages, error)) {
        case WebSocket::Read::kMessages:
            return Read::kMessages;
        case WebSocket::Read::kClosed:
            return Read::kClosed;
        case WebSocket::Read::kError:
            break;
    }
    return Read::kError;
}

void WebSocketChannel::close() {
    if (mFd < 0) return;
    // Before the upgrade the other end still speaks HTTP, so no close frame is sent.
    if (mOpen) mSocket.close(1000);
    // The reset makes a repeated close() return early. mSocket keeps the old number, so nothing
    // may be sent afterwards.
    mFd.reset();
}

}  // namespace rds
