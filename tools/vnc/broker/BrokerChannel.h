// One operator session's signaling through the broker: the messages the broker delivers on the
// session's to-device topic wait in an inbox that the link's thread fills and the peer's thread
// empties; the peer's messages go out on the session's to-operator topic.
//
// The page's own messages stop here: {"type":"ping"} keeps the session (a session that has sent
// nothing for kQuiet is one whose operator is gone, even when the broker never delivered its
// last will), {"type":"bye"} ends it. An operator who sends faster than the peer takes, more than
// kMaxMessage bytes in one message, or pings faster than the limit ends this session alone.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <android-base/unique_fd.h>

#include "vnc/webrtc/SignalingChannel.h"

namespace rds {

class BrokerChannel : public SignalingChannel {
  public:
    using Clock = std::chrono::steady_clock;
    using Publish = std::function<bool(const std::string& topic, const std::string& payload)>;

    static constexpr size_t kMaxMessage = 64 * 1024;
    static constexpr size_t kMaxQueued = 64;
    static constexpr size_t kMaxQueuedBytes = 256 * 1024;
    static constexpr std::chrono::seconds kQuiet{30};
    static constexpr double kPingBurst = 5;
    static constexpr double kPingsPerSecond = 1;

    // What the link's thread and the peer's share.
    class Inbox {
      public:
        Inbox();
        // A message from the broker; false once the channel is closed (the link forgets it).
        bool deliver(const void* data, size_t size);
        bool closed();

      private:
        friend class BrokerChannel;
        void wake();

        std::mutex mLock;  // guards what follows
        std::deque<std::string> mMessages;
        size_t mQueuedBytes = 0;
        size_t mReceived = 0;
        std::string mError;
        bool mClosed = false;
        android::base::unique_fd mEvent;  // an eventfd, readable when something came
    };

    // address names the operator; replies go to replyTopic through publish. A session quiet
    // for quiet is over.
    BrokerChannel(std::string address, std::string replyTopic, Publish publish,
                  std::chrono::milliseconds quiet = kQuiet);
    ~BrokerChannel() override;

    const std::shared_ptr<Inbox>& inbox() const { return mInbox; }

    bool open(std::string* error) override;
    int fd() const override { return mInbox->mEvent.get(); }
    Read receive(std::vector<std::string>* messages, std::string* error) override;
    bool send(const std::string& text) override;
    void close() override;
    size_t bytesReceived() const override;
    const std::string& address() const override { return mAddress; }

  private:
    const std::string mAddress;
    const std::string mReplyTopic;
    const Publish mPublish;
    const std::shared_ptr<Inbox> mInbox;
    const std::chrono::milliseconds mQuiet;
    Clock::time_point mLastHeard;
    Clock::time_point mLastRefill;
    double mPings = kPingBurst;
};

}  // namespace rds
