#include "Broker.h"

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "Loopback.h"
#include "Namespaces.h"

namespace rds::e2e {

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that itself contains from is
    // not replaced again. from must not be empty: an empty one would be found for ever.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string brokerPassword(const std::string& user) {
    return "pw-" + user;
}

Broker::Broker(const RuntimeDir& dir, Setup setup)
    : mDir(dir), mSetup(std::move(setup)), mOwnPorts(mSetup.tlsPort == 0) {
    if (mSetup.tlsPort == 0) mSetup.tlsPort = unusedPort();
    if (mSetup.webSocketPort == 0) mSetup.webSocketPort = unusedPort();
}

Broker::~Broker() {
    stop();
}

std::string Broker::passwordFile(const std::string& user) const {
    const std::string path = mDir.file("secret-" + user);
    std::ofstream(path) << brokerPassword(user) << "\n";
    return path;
}

bool Broker::start() {
    const std::string rds = mDir.file("rds");
    const std::string san = "IP:" + mSetup.address;
    bool ok = sh("mkdir -p " + rds) &&
              (access((rds + "/broker.crt").c_str(), R_OK) == 0 ||
               sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                  "-subj /CN=" +
                  mSetup.address + " -addext subjectAltName=" + san + " -keyout " + rds +
                  "/broker.key -out " + rds + "/broker.crt"));
    std::ofstream(rds + "/passwords").close();
    for (const std::string& user : mSetup.users) {
        ok = ok && sh("mosquitto_passwd -b " + rds + "/passwords '" + user + "' '" +
                      brokerPassword(user) + "'");
    }
    ok = ok && sh("cp " RDS_SOURCE_DIR "/doc/mosquitto/acl " + rds + "/acl");
    if (!ok) {
        ADD_FAILURE() << "could not make the broker's files";
        return false;
    }
    // A port that something else took since it was found free: new ones while nobody was
    // told these, else the same again once whatever took it may have let it go.
    for (int attempt = 1;; ++attempt) {
        if (listen()) {
            mStarted = true;
            return true;
        }
        // libwebsockets, under mosquitto's WebSocket listener, says less than the kernel.
        const bool taken = log().find("Address already in use") != std::string::npos ||
                           log().find("Unable to create websockets listener") != std::string::npos;
        if (!taken || attempt == 5) break;
        if (mOwnPorts && !mStarted) {
            mSetup.tlsPort = unusedPort();
            mSetup.webSocketPort = unusedPort();
        } else {
            std::this_thread::sleep_for(500ms);
        }
    }
    ADD_FAILURE() << "mosquitto did not start:\n" << log();
    return false;
}

bool Broker::listen() {
    const std::string rds = mDir.file("rds");
    // The example, as it is but for the paths, the ports and the address to listen on.
    std::string conf = readFile(RDS_SOURCE_DIR "/doc/mosquitto/mosquitto.conf");
    conf = replaceAll(conf, "/etc/mosquitto/rds/", rds + "/");
    conf = replaceAll(conf, "listener 8883",
                      "listener " + std::to_string(mSetup.tlsPort) + " " + mSetup.address);
    conf = replaceAll(conf, "listener 8884",
                      "listener " + std::to_string(mSetup.webSocketPort) + " " + mSetup.address);
    // As root, mosquitto would become its own user, who cannot read the test's files.
    std::ofstream(mDir.file("mosquitto.conf")) << conf << "log_dest stderr\nlog_type all\n"
                                               << (getuid() == 0 ? "user root\n" : "");
    std::vector<std::string> argv = mSetup.wrapper;
    argv.insert(argv.end(), {"/usr/sbin/mosquitto", "-c", mDir.file("mosquitto.conf")});
    Child::Options o;
    // A log of its own for each start, so that the last one's readiness is not taken for this.
    const std::string run = std::to_string(++mRuns);
    o.stdoutPath = mDir.file("mosquitto-" + run + ".out");
    o.stderrPath = mDir.file("mosquitto-" + run + ".err");
    mChild = Child(argv, o);
    return waitUntil(
                   [&] { return log().find(" running") != std::string::npos || !mChild.running(); },
                   20s) &&
           mChild.running();
}

void Broker::stop() {
    if (!mChild.running()) return;
    mChild.signal(SIGTERM);
    mChild.wait(10s);
}

MqttProbe::MqttProbe(const Broker& broker, const std::string& user, const std::string& willTopic,
                     const std::string& willPayload) {
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
    // A broker drops the older of two connections with the same client id, so the process id and a
    // count keep probes apart: the first one, for dev-1 in process 1234, is dev-1-probe-1234-1.
    static std::atomic<int> count{0};
    const std::string id =
            user + "-probe-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    mClient = mosquitto_new(id.c_str(), true, this);
    mosquitto_int_option(mClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_username_pw_set(mClient, user.c_str(), brokerPassword(user).c_str());
    // The will travels in the CONNECT packet, so it has to be set before mosquitto_connect.
    if (!willTopic.empty()) {
        mosquitto_will_set_v5(mClient, willTopic.c_str(), int(willPayload.size()),
                              willPayload.data(), 0, false, nullptr);
    }
    mosquitto_tls_set(mClient, broker.caFile().c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_connect_callback_set(mClient, [](mosquitto*, void* self, int rc) {
        auto* p = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> guard(p->mLock);
        p->mConnected = rc == 0;
    });
    // libmosquitto frees the message once the callback returns, so topic and payload are copied.
    // The payload is taken by its length, as it may hold zero bytes.
    mosquitto_message_callback_set(mClient, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* p = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> guard(p->mLock);
        p->mMessages.push_back({m->topic, std::string(static_cast<const char*>(m->payload),
                                                      size_t(m->payloadlen))});
    });
    mosquitto_subscribe_callback_set(mClient, [](mosquitto*, void* self, int mid, int, const int*) {
        auto* p = static_cast<MqttProbe*>(self);
        std::lock_guard<std::mutex> guard(p->mLock);
        p->mAcked[mid] = true;
    });
    mosquitto_publish_v5_callback_set(
            mClient, [](mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
                auto* p = static_cast<MqttProbe*>(self);
                std::lock_guard<std::mutex> guard(p->mLock);
                // MQTT 5 reason codes from 0x80 up are failures: 0x10, no matching subscribers,
                // counts as acknowledged, and 0x87, not authorized, does not.
                p->mAcked[mid] = reason < 0x80;
            });
    mosquitto_connect(mClient, broker.address().c_str(), broker.tlsPort(), 30);
    mosquitto_loop_start(mClient);
}

MqttProbe::~MqttProbe() {
    // The thread uses the client, so it is stopped before the client is destroyed. It is forced,
    // since no mosquitto_disconnect was called that would let the loop end by itself.
    mosquitto_loop_stop(mClient, true);
    mosquitto_destroy(mClient);
}

bool MqttProbe::connected() {
    return waitUntil(
            [&] {
                // Locked for each look and not across the wait, or the callback could never set
                // the flag.
                std::lock_guard<std::mutex> guard(mLock);
                return mConnected;
            },
            10s);
}

bool MqttProbe::subscribe(const std::string& filter) {
    int mid = 0;
    if (mosquitto_subscribe(mClient, &mid, filter.c_str(), 0) != MOSQ_ERR_SUCCESS) return false;
    return waitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(mLock);
                return mAcked.count(mid) > 0;
            },
            10s);
}

bool MqttProbe::publish(const std::string& topic, const std::string& payload, bool retain) {
    int mid = 0;
    if (mosquitto_publish(mClient, &mid, topic.c_str(), int(payload.size()), payload.data(), 1,
                          retain) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    bool acked = false;
    // A refusal ends the wait just as an acceptance does, and acked keeps which it was; no answer
    // within 10 s leaves it false. An answer that came before the wait began is found too, as the
    // callback files it by message id.
    waitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(mLock);
                const auto it = mAcked.find(mid);
                if (it == mAcked.end()) return false;
                acked = it->second;
                return true;
            },
            10s);
    return acked;
}

void MqttProbe::send(const std::string& topic, const std::string& payload) {
    mosquitto_publish(mClient, nullptr, topic.c_str(), int(payload.size()), payload.data(), 0,
                      false);
}

std::vector<MqttProbe::Message> MqttProbe::messages() {
    std::lock_guard<std::mutex> guard(mLock);
    return mMessages;
}

std::vector<std::string> MqttProbe::on(const std::string& topic) {
    std::vector<std::string> out;
    for (const Message& m : messages()) {
        if (m.topic == topic) out.push_back(m.payload);
    }
    return out;
}

// Looks at everything received since the probe was made, so a payload that came before the call
// satisfies it at once.
bool MqttProbe::waitFor(const std::string& topic, const std::string& text,
                        std::chrono::milliseconds timeout) {
    return waitUntil(
            [&] {
                for (const std::string& p : on(topic)) {
                    if (p.find(text) != std::string::npos) return true;
                }
                return false;
            },
            timeout);
}

}  // namespace rds::e2e
