#include "vnc/broker/BrokerLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "front/Log.h"
#include "vnc/broker/BrokerTopics.h"

namespace rds {

namespace {

using namespace std::chrono_literals;

const std::string kOnline = R"({"state":"online"})";
const std::string kOffline = R"({"state":"offline"})";
const std::string kOpen = R"({"type":"open"})";
const std::string kHistoryRequest = R"({"type":"history"})";

bool is(const mosquitto_message& m, const std::string& text) {
    return size_t(m.payloadlen) == text.size() &&
           std::memcmp(m.payload, text.data(), text.size()) == 0;
}

// For MOSQ_ERR_ERRNO the cause is in errno, which the library's own text would not tell.
std::string describe(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

}  // namespace

BrokerLink::BrokerLink(const BrokerOptions& options, Adopt adopt, History history)
    : mOptions(options),
      mAdopt(std::move(adopt)),
      mHistory(std::move(history)),
      mPresence(kOnline) {}

// The thread uses mClient until it is joined, so stop comes before the destroy.
BrokerLink::~BrokerLink() {
    stop();
    if (mClient != nullptr) mosquitto_destroy(mClient);
}

bool BrokerLink::start(std::string* error) {
    // The library is initialised once per process; later links reuse the first result.
    static const int initialised = mosquitto_lib_init();
    if (initialised != MOSQ_ERR_SUCCESS) {
        *error = "libmosquitto did not start: " + describe(initialised);
        return false;
    }
    // The client id is the device id: a second bridge with the same id takes the first one's
    // place at the broker, as MQTT does.
    mClient = mosquitto_new(mOptions.deviceId.c_str(), true, this);
    if (mClient == nullptr) {
        *error = "cannot make an MQTT client: " + describe(MOSQ_ERR_ERRNO);
        return false;
    }
    // Protocol 5 is what gives the disconnect in loop a reason code that asks for the last will.
    mosquitto_int_option(mClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Replies may be published from other threads while this link runs mosquitto_loop itself, so
    // the library has to be told to expect threads.
    mosquitto_threaded_set(mClient, true);
    const std::string presence = presenceTopic(mOptions.deviceId);
    int rc = mosquitto_username_pw_set(mClient, mOptions.deviceId.c_str(),
                                       mOptions.password.c_str());
    // Each step runs only if the one before it succeeded, so rc holds the first failure. The will
    // has to be set before connecting because it travels in the CONNECT packet.
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_will_set_v5(mClient, presence.c_str(), int(kOffline.size()), kOffline.data(),
                                   1, true, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && mOptions.tls) {
        if (mOptions.caFile.empty()) {
            rc = mosquitto_int_option(mClient, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            rc = mosquitto_tls_set(mClient, mOptions.caFile.c_str(), nullptr, nullptr, nullptr,
                                   nullptr);
        }
        // Verifies the broker's certificate and its name.
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mClient, 1, "tlsv1.2", nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = "cannot set up the MQTT client: " + describe(rc);
        return false;
    }
    // Lambdas without captures convert to the C callbacks; self is the pointer given to
    // mosquitto_new.
    mosquitto_connect_callback_set(mClient, [](mosquitto*, void* self, int rc) {
        static_cast<BrokerLink*>(self)->onConnect(rc);
    });
    mosquitto_message_callback_set(mClient, [](mosquitto*, void* self, const mosquitto_message* m) {
        static_cast<BrokerLink*>(self)->onMessage(*m);
    });
    // Last, so the thread never meets a client that is half set up.
    mThread = std::thread([this] { loop(); });
    return true;
}

// mStop is never cleared, so a stopped link does not run again. The join also means that mAdopt,
// which runs on the link's thread, must not call this.
void BrokerLink::stop() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStop) return;
        mStop = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
}

void BrokerLink::setPresence(const std::string& json) {
    std::lock_guard<std::mutex> guard(mLock);
    mPresence = json;
}

void BrokerLink::updatePresence(bool force) {
    std::string wanted;
    {
        std::lock_guard<std::mutex> guard(mLock);
        wanted = mPresence;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && (wanted == mPublishedPresence || now - mPresenceAt < kPresenceEvery)) return;
    if (publish(presenceTopic(mOptions.deviceId), wanted, 1, true)) {
        mPublishedPresence = wanted;
        mPresenceAt = now;
    }
}

// With 0 ms it does not wait and only tells whether the link should go on. A stop during a longer
// wait ends it early.
bool BrokerLink::pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mLock);
    return !mWake.wait_for(lock, d, [this] { return mStop; });
}

void BrokerLink::loop() {
    const std::string where = mOptions.host + " port " + std::to_string(mOptions.port);
    std::chrono::seconds backoff = 1s;
    std::minstd_rand random(std::random_device{}());
    bool complained = false;
    while (pause(0ms)) {
        int rc = mosquitto_connect_async(mClient, mOptions.host.c_str(), mOptions.port,
                                         mOptions.keepAliveSeconds);
        // A broker that never answers (a black hole on the way) counts as one that refused.
        const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(mOptions.keepAliveSeconds);
        while (rc == MOSQ_ERR_SUCCESS && pause(0ms)) {
            rc = mosquitto_loop(mClient, 200, 1);
            if (mConnected) updatePresence(false);
            if (!mConnected && std::chrono::steady_clock::now() >= deadline) rc = MOSQ_ERR_TIMEOUT;
        }
        const bool wasConnected = mConnected;
        mConnected = false;
        if (!pause(0ms)) {
            if (wasConnected) {
                // MQTT 5: the broker sends the last will, retained, as when the bridge dies.
                mosquitto_disconnect_v5(mClient, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
                for (int i = 0; i < 10 && mosquitto_loop(mClient, 100, 1) == MOSQ_ERR_SUCCESS;
                     ++i) {
                }
            }
            break;
        }
        if (wasConnected) {
            backoff = 1s;
            vncLog("lost the broker %s (%s); connecting again", where.c_str(),
                   describe(rc).c_str());
        } else if (!complained) {
            vncLog("cannot reach the broker %s (%s); trying again, up to every %lld s",
                   where.c_str(), describe(rc).c_str(),
                   static_cast<long long>(kMaxBackoff.count()));
            complained = true;
        }
        mosquitto_disconnect(mClient);
        // Spread over half to one and a half times the backoff, so that a fleet that lost its
        // broker at one moment does not come back in step.
        std::uniform_int_distribution<long long> spread(backoff.count() * 500,
                                                        backoff.count() * 1500);
        if (!pause(std::chrono::milliseconds(spread(random)))) break;
        if (!wasConnected) backoff = std::min(backoff * 2, kMaxBackoff);
    }
    mSessions.clear();
}

void BrokerLink::onConnect(int rc) {
    if (rc != 0) {
        // A refusal (its reason: a bad password, a device the broker does not know) waits for
        // the next try as an unreachable broker does.
        vncLog("the broker refused the device %s: %s", mOptions.deviceId.c_str(),
               mosquitto_reason_string(rc));
        mosquitto_disconnect(mClient);
        return;
    }
    const std::string sessions = sessionsFilter(mOptions.deviceId);
    mosquitto_subscribe(mClient, nullptr, sessions.c_str(), 0);
    mConnected = true;
    // Retained again on every connection: the broker keeps nothing over its restart.
    updatePresence(true);
    vncLog("%s the broker %s port %d as %s", mEverConnected ? "connected again to" : "connected to",
           mOptions.host.c_str(), mOptions.port, mOptions.deviceId.c_str());
    mEverConnected = true;
}

void BrokerLink::onMessage(const mosquitto_message& m) {
    std::string op, session;
    if (m.topic == nullptr || m.payloadlen < 0 ||
        !parseToDeviceTopic(mOptions.deviceId, m.topic, &op, &session)) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m.retain) {
        ++mRetainedIgnored;
        if (mRetainedSaid == std::chrono::steady_clock::time_point() ||
            now - mRetainedSaid >= kRetainedLogEvery) {
            vncLog("ignored %zu retained message%s on session topics, the last on %s: a "
                   "session's messages are never retained (an empty retained message there "
                   "clears it at the broker)",
                   mRetainedIgnored, mRetainedIgnored == 1 ? "" : "s", m.topic);
            mRetainedIgnored = 0;
            mRetainedSaid = now;
        }
        return;
    }
    const std::string key = op + "/" + session;
    const auto it = mSessions.find(key);
    if (it != mSessions.end()) {
        if (it->second->deliver(m.payload, size_t(m.payloadlen))) return;
        mSessions.erase(it);
    }
    if (is(m, kHistoryRequest)) {
        answerHistory(op, session);
        return;
    }
    // Anything else for a session that is not open is a late message of one that ended.
    if (!is(m, kOpen) || !mOpens.take(op, now)) return;
    for (auto s = mSessions.begin(); s != mSessions.end();) {
        s = s->second->closed() ? mSessions.erase(s) : std::next(s);
    }
    auto channel = std::make_unique<BrokerChannel>(
            "operator " + op, toOperatorTopic(mOptions.deviceId, op, session),
            [this](const std::string& topic, const std::string& payload) {
                return publish(topic, payload, 0, false);
            });
    mSessions[key] = channel->inbox();
    mAdopt(std::move(channel));
}

void BrokerLink::answerHistory(const std::string& op, const std::string& session) {
    const auto now = std::chrono::steady_clock::now();
    mHistories = std::min(
            kHistoryBurst,
            mHistories + kHistoriesPerSecond *
                                 std::chrono::duration<double>(now - mLastHistory).count());
    mLastHistory = now;
    if (mHistories < 1) return;
    mHistories -= 1;
    // On the asking operator's own session topic, which only that operator may read.
    publish(toOperatorTopic(mOptions.deviceId, op, session), mHistory(kMaxHistoryBytes), 0, false);
}

bool BrokerLink::publish(const std::string& topic, const std::string& payload, int qos,
                         bool retain) {
    // Success means that the library took the message, not that the broker has it.
    return mosquitto_publish(mClient, nullptr, topic.c_str(), int(payload.size()), payload.data(),
                             qos, retain) == MOSQ_ERR_SUCCESS;
}

}  // namespace rds
