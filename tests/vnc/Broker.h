// mosquitto for the dial-out tests, run from the example configuration in doc/mosquitto/ with
// its paths and ports made the test's own, a certificate the test makes, and the users the ACL
// names; and an MQTT client of the test's own (libmosquitto) to watch and poke it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Processes.h"

struct mosquitto;

namespace rds::e2e {

// Every user's password is "pw-" and its name.
std::string brokerPassword(const std::string& user);

class Broker {
  public:
    struct Setup {
        std::string address = "127.0.0.1";  // the certificate's and the listeners'
        int tlsPort = 0;                    // 0: a free loopback port
        int webSocketPort = 0;
        std::vector<std::string> users = {"dev-1", "dev-2", "alice@ops", "bob@ops"};
        std::vector<std::string> wrapper;  // runs mosquitto (ip netns exec NS)
    };

    Broker(const RuntimeDir& dir, Setup setup);
    ~Broker();

    // Starts mosquitto and waits until it listens; false with its log in the test's output.
    bool start();
    void stop();
    const std::string& address() const { return mSetup.address; }
    int tlsPort() const { return mSetup.tlsPort; }
    int webSocketPort() const { return mSetup.webSocketPort; }
    std::string caFile() const { return mDir.file("rds/broker.crt"); }
    std::string passwordFile(const std::string& user) const;
    std::string log() const { return mChild.err(); }
    pid_t pid() const { return mChild.pid(); }

  private:
    // One start of mosquitto on the setup's ports: whether it runs.
    bool listen();

    const RuntimeDir& mDir;
    Setup mSetup;
    const bool mOwnPorts;  // found free here, so that they may change until the first start
    bool mStarted = false;
    Child mChild;
    int mRuns = 0;
};

// A client that records every message it receives, by topic, in order.
class MqttProbe {
  public:
    struct Message {
        std::string topic;
        std::string payload;
    };

    MqttProbe(const Broker& broker, const std::string& user, const std::string& willTopic = "",
              const std::string& willPayload = "");
    ~MqttProbe();  // leaves without a DISCONNECT, as a dead client does: the will goes out
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    bool connected();
    // Waits for the broker's acknowledgement.
    bool subscribe(const std::string& filter);
    // QoS 1, waiting for the acknowledgement; false when none came.
    bool publish(const std::string& topic, const std::string& payload, bool retain = false);
    // QoS 0, not waited for.
    void send(const std::string& topic, const std::string& payload);
    std::vector<Message> messages();
    // The payloads received on topic, in order.
    std::vector<std::string> on(const std::string& topic);
    // Waits until a payload on topic contains text.
    bool waitFor(const std::string& topic, const std::string& text,
                 std::chrono::milliseconds timeout = 20s);

  private:
    mosquitto* mClient = nullptr;
    std::mutex mLock;
    std::vector<Message> mMessages;
    std::map<int, bool> mAcked;  // message ids
    bool mConnected = false;
};

}  // namespace rds::e2e
