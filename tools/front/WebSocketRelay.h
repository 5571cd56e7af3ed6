// A browser's WebSocket of binary frames as a plain byte stream (noVNC's RFB): relays between
// the browser's socket and one end of a socket pair, on a thread of its own, so that the bridge
// speaks RFB on the other end as it does to any VNC viewer.
//
// From the browser: masked binary frames (and continuations) of any length, unmasked as they
// come, never held whole; pings are answered, a close or a text frame ends the relay. To the
// browser: each read from the pair goes out as one binary frame. At most kMaxQueued bytes wait
// each way; while they do, the side that gives them is not read, so that a peer that floods
// and does not read stalls only itself until its time limits or the library's write timeout
// end it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <android-base/unique_fd.h>

namespace rds {

class WebSocketRelay {
  public:
    static constexpr size_t kMaxQueued = 64 * 1024;
    static constexpr size_t kChunk = 16 * 1024;

    // Both non-blocking; browser has had its upgrade answered.
    WebSocketRelay(android::base::unique_fd browser, android::base::unique_fd plain);

    // Relays until either side ends; then both are closed.
    void run();

    // Takes the browser's next bytes: appends the payload to *plain and any answer (a pong) to
    // *browser. False once the browser closed or broke the framing.
    bool decode(const uint8_t* data, size_t size, std::string* plain, std::string* browser);

  private:
    bool finishFrame(std::string* browser);

    android::base::unique_fd mBrowser;
    android::base::unique_fd mPlain;
    std::string mToPlain;
    std::string mToBrowser;
    // The frame being read: its header until whole, then its payload as it comes.
    std::string mHeader;
    bool mInFrame = false;
    uint8_t mOpcode = 0;
    uint64_t mRemaining = 0;
    uint8_t mMask[4] = {};
    size_t mMaskAt = 0;
    std::string mControl;  // a ping's payload
};

}  // namespace rds
