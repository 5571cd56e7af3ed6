// A WebRTC peer's media, in rdsvnc-webrtc-peer, a process of its own for each peer: appsrc (the
// shared encoder's access units, as the bridge sends them) -> rtph264pay -> webrtcbin. It makes
// the offer, takes the page's answer and candidates as the bridge has let them through, and tells
// the bridge its own candidates, its connection's state, and when it wants a key frame (a PLI
// from the browser reaches the payloader as a force-key-unit event). Units queued beyond
// kMaxQueued mean the link does not keep up: they are dropped until the next key frame.
//
// It ends when the bridge's end of its socket closes, after taking its pipeline to NULL (which
// releases its TURN allocations on the relay), and on a fault of its pipeline, after telling the
// bridge why.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <android-base/unique_fd.h>
#include <gst/gst.h>

#include "vnc/webrtc/PeerWire.h"

namespace rds {

class PeerMedia {
  public:
    static constexpr guint64 kMaxQueued = 4 << 20;

    explicit PeerMedia(android::base::unique_fd bridge);
    ~PeerMedia();
    PeerMedia(const PeerMedia&) = delete;
    PeerMedia& operator=(const PeerMedia&) = delete;

    // Until the bridge's end closes (0) or the media fails (1).
    int run();

  private:
    // Each returns false with mReason set when the process must end.
    bool handle(peerwire::Type type, const std::string& payload);
    bool build(const std::string& stunUrl, const std::string& turnUrl);
    bool offer();
    bool answer(const std::string& text);
    bool fail(const std::string& reason);
    void push(bool delta, const std::string& unit);
    // Takes every message off the bus: true, with the reason, when one was an error.
    bool busError();
    // From any thread; the bridge reads all the time, so a send waits little.
    void send(const std::string& message);

    static void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
    static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer self);
    static GstPadProbeReturn onUpstreamProbe(GstPad*, GstPadProbeInfo* info, gpointer self);

    const android::base::unique_fd mBridge;
    std::mutex mSendLock;
    std::string mReason;
    bool mWantKey = true;  // forwarding waits for a key frame
    GstElement* mPipeline = nullptr;
    GstElement* mSource = nullptr;
    GstElement* mWebrtc = nullptr;
};

}  // namespace rds
