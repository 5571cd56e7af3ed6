// The bridge's connection out to an MQTT broker (libmosquitto, MQTT 5): the device's presence,
// retained, with a last will that says "offline" when the bridge dies or loses the broker beyond
// its keep-alive; operators' sessions, each a WebRTC peer whose signaling runs over the
// session's topics (BrokerTopics.h); and the session history, asked for and answered on those
// topics too, so that an operator sees the history only of the devices it may watch. Nothing
// listens on the device for this path.
//
// Presence follows what the bridge tells it (setPresence), at most once every kPresenceEvery:
// a viewer that comes and goes in a loop costs the broker one retained message that often.
//
// The link keeps itself up on a thread of its own: it connects, and when the broker goes away or
// refuses, tries again after 1 s, doubling up to kMaxBackoff, each wait spread by half either way.
// A session outlives a broker's absence only as long as its channel's quiet time: the page's pings
// resume once the device is subscribed again.
//
// Trust. The broker's ACL is the gate: only operators it lets write a device's session topics
// reach the device, and the session's OPERATOR level is one the ACL lets only that user write.
// Each operator opens sessions within a budget of its own (OpenBudgets). A session's messages
// are for the moment they are sent: one the broker kept (retained) would open a session again
// at every reconnect, so a message with the retain flag on a session's topic is ignored.
// With --password-file the operator proves the bridge's password as well, as on the WebSocket
// path; the wrong-password ban counts per operator.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vnc/broker/BrokerChannel.h"
#include "vnc/broker/BrokerOptions.h"
#include "vnc/broker/OpenBudgets.h"

struct mosquitto;
struct mosquitto_message;

namespace rds {

class BrokerLink {
  public:
    using Adopt = std::function<void(std::unique_ptr<SignalingChannel>)>;
    // The history's answer, at most the given bytes; called on the link's thread.
    using History = std::function<std::string(size_t maxBytes)>;

    static constexpr std::chrono::seconds kMaxBackoff{60};
    // A retained message on a session's topic is ignored, and said so at most this often.
    static constexpr std::chrono::seconds kRetainedLogEvery{60};
    static constexpr std::chrono::seconds kPresenceEvery{5};
    // History answers, from all operators: a burst of this many, then one every 2 s; each
    // within the bytes that a session's message may have.
    static constexpr double kHistoryBurst = 4;
    static constexpr double kHistoriesPerSecond = 0.5;
    static constexpr size_t kMaxHistoryBytes = 60 << 10;

    BrokerLink(const BrokerOptions& options, Adopt adopt, History history);
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Sets up the client and starts the link's thread; false with *error.
    bool start(std::string* error);
    // Says offline (the broker publishes the last will), disconnects and joins the thread; safe
    // to repeat.
    void stop();
    // The presence to retain (presenceJson); published when it changed, within kPresenceEvery.
    void setPresence(const std::string& json);

  private:
    void loop();
    // Sleeps up to d unless stopped; false when stopped.
    bool pause(std::chrono::milliseconds d);
    void onConnect(int rc);
    void onMessage(const mosquitto_message& message);
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Publishes the presence when it changed and its time has come, or at once with force.
    void updatePresence(bool force);
    void answerHistory(const std::string& op, const std::string& session);

    const BrokerOptions mOptions;
    const Adopt mAdopt;
    const History mHistory;
    mosquitto* mClient = nullptr;
    std::thread mThread;

    std::mutex mLock;  // guards mStop, for pause(), and mPresence
    std::condition_variable mWake;
    bool mStop = false;
    std::string mPresence;  // the newest, from setPresence

    // The link's thread's own.
    std::map<std::string, std::shared_ptr<BrokerChannel::Inbox>> mSessions;
    OpenBudgets mOpens;
    size_t mRetainedIgnored = 0;  // since the last line that said so
    std::chrono::steady_clock::time_point mRetainedSaid;
    double mHistories = kHistoryBurst;
    std::chrono::steady_clock::time_point mLastHistory;
    std::string mPublishedPresence;
    std::chrono::steady_clock::time_point mPresenceAt;
    bool mConnected = false;
    bool mEverConnected = false;
};

}  // namespace rds
