// Relay credentials minted from a secret shared with coturn, run from the example
// configuration: the credential that a session's offer hands to the browser lets a TURN client
// allocate on the relay while it is valid, and coturn refuses that very credential once its
// time is over. The bridge is reached through the broker, as on a fleet; the TURN client is
// coturn's own turnutils_uclient.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "Broker.h"
#include "Namespaces.h"
#include "SecretCoturn.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

constexpr int kTtlSeconds = 20;

std::string jsonText(const std::string& json, const std::string& name) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + name + "\"\\s*:\\s*\"([^\"]*)\""))
                   ? m[1].str()
                   : "";
}

class WebrtcRelaySecretTest : public ::testing::Test {
  protected:
    // One allocation and a message through it with user and password; true when coturn took
    // them.
    bool allocate(const std::string& user, const std::string& password) {
        Child client({"/usr/bin/turnutils_uclient", "-t", "-y", "-c", "-n", "1", "-p",
                      std::to_string(mCoturn.port()), "-u", user, "-w", password, "127.0.0.1"},
                     outputs(mDir, "uclient-" + std::to_string(++mClients)));
        return client.wait(30s) == 0;
    }

    RuntimeDir mDir;
    SecretCoturn mCoturn{mDir, {}, "127.0.0.1"};
    int mClients = 0;
};

TEST_F(WebrtcRelaySecretTest, ASessionsCredentialWorksUntilItsTimeAndNotAfter) {
    ASSERT_TRUE(mCoturn.waitReady()) << mCoturn.log();
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    Broker broker(mDir, {});
    ASSERT_TRUE(broker.start());
    VncBridge bridge(mDir, daemon.socket(),
                     {"--webrtc", "--grace", "0", "--turn", mCoturn.url(), "--turn-secret-file",
                      mCoturn.secretFile(), "--turn-user", "dev-1", "--turn-ttl",
                      std::to_string(kTtlSeconds), "--broker",
                      "mqtts://127.0.0.1:" + std::to_string(broker.tlsPort()), "--broker-ca",
                      broker.caFile(), "--device-id", "dev-1", "--broker-password-file",
                      broker.passwordFile("dev-1")});
    ASSERT_TRUE(bridge.waitReady()) << bridge.log();

    MqttProbe alice(broker, "alice@ops");
    ASSERT_TRUE(alice.connected()) << broker.log();
    ASSERT_TRUE(alice.subscribe("rds/dev-1/#"));
    ASSERT_TRUE(alice.waitFor("rds/dev-1/presence", "online")) << bridge.log();
    const std::string base = "rds/dev-1/session/alice@ops/";
    const time_t opened = time(nullptr);
    ASSERT_TRUE(alice.publish(base + "s1/to-device", R"({"type":"open"})"));
    ASSERT_TRUE(alice.waitFor(base + "s1/to-operator", "\"iceServers\"")) << bridge.log();
    std::string offer;
    for (const std::string& m : alice.on(base + "s1/to-operator")) {
        if (m.find("\"iceServers\"") != std::string::npos) offer = m;
    }
    const std::string user = jsonText(offer, "username");
    const std::string password = jsonText(offer, "credential");
    ASSERT_TRUE(std::regex_match(user, std::regex("[0-9]+:dev-1"))) << offer;
    const time_t expiry = std::stoll(user);
    EXPECT_GE(expiry, opened + kTtlSeconds) << offer;
    EXPECT_LE(expiry, time(nullptr) + kTtlSeconds) << offer;

    const bool tookIt = allocate(user, password);
    // Only a verdict when the client was done before the credential's time was over.
    if (time(nullptr) < expiry) {
        EXPECT_TRUE(tookIt) << mCoturn.log();
    }
    EXPECT_FALSE(allocate(user, password + "x")) << "coturn took a wrong password";

    ASSERT_TRUE(waitUntil([&] { return time(nullptr) > expiry; },
                          std::chrono::seconds(kTtlSeconds + 5)));
    EXPECT_FALSE(allocate(user, password)) << "coturn took an expired credential";
    EXPECT_NE(readFile(mDir.file("turn.log")).find("<" + user + ">"), std::string::npos)
            << mCoturn.log();
}

}  // namespace
}  // namespace rds::e2e
