// WebRTC through a real TURN relay: the bridge and the browser each in a network namespace of
// its own, joined by a third that holds coturn and forwards the bridge's one TCP port (the
// signaling) and nothing else. Without the relay nothing connects; with it the media comes
// through it.
//
// The relay is reached over TCP: with UDP allocations at both ends, libnice 0.1.21 (Debian 12)
// aborts the bridge in its connectivity checks (conncheck.c, "p->state ==
// NICE_CHECK_SUCCEEDED" in priv_conn_check_tick_stream_nominate).
//
//   dev  10.71.1.2 ---- 10.71.1.1  relay  10.71.2.1 ---- 10.71.2.2  view
//                        coturn on 10.71.0.1 (its lo), which both reach
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "Namespaces.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

constexpr int kBridgePort = 5999;
// Child runs a program by its path.
constexpr const char* kIp = "/usr/sbin/ip";

// The three namespaces and their links, removed again when the test ends.
class Topology {
  public:
    Topology() : mSuffix(std::to_string(getpid())) {}
    ~Topology() {
        for (const std::string& ns : {dev(), relay(), view()}) sh("ip netns del " + ns);
    }
    std::string dev() const { return "rdsdev" + mSuffix; }
    std::string relay() const { return "rdsrelay" + mSuffix; }
    std::string view() const { return "rdsview" + mSuffix; }

    bool build() const {
        const std::string r = "ip -n " + relay() + " ";
        const std::vector<std::string> steps = {
                "ip netns add " + dev(),
                "ip netns add " + relay(),
                "ip netns add " + view(),
                "ip link add rdsd" + mSuffix + " netns " + dev() + " type veth peer name rdsrd" +
                        mSuffix + " netns " + relay(),
                "ip link add rdsv" + mSuffix + " netns " + view() + " type veth peer name rdsrv" +
                        mSuffix + " netns " + relay(),
                "ip -n " + dev() + " addr add 10.71.1.2/24 dev rdsd" + mSuffix,
                r + "addr add 10.71.1.1/24 dev rdsrd" + mSuffix,
                "ip -n " + view() + " addr add 10.71.2.2/24 dev rdsv" + mSuffix,
                r + "addr add 10.71.2.1/24 dev rdsrv" + mSuffix,
                r + "addr add 10.71.0.1/32 dev lo",
                "ip -n " + dev() + " link set lo up",
                r + "link set lo up",
                "ip -n " + view() + " link set lo up",
                "ip -n " + dev() + " link set rdsd" + mSuffix + " up",
                r + "link set rdsrd" + mSuffix + " up",
                r + "link set rdsrv" + mSuffix + " up",
                "ip -n " + view() + " link set rdsv" + mSuffix + " up",
                "ip -n " + dev() + " route add default via 10.71.1.1",
                "ip -n " + view() + " route add default via 10.71.2.1",
                "ip netns exec " + relay() + " sysctl -qw net.ipv4.ip_forward=1",
                // The relay forwards the signaling port and nothing else.
                "ip netns exec " + relay() +
                        " nft 'add table inet rds; add chain inet rds gate { type filter hook "
                        "forward priority 0; policy drop; }; add rule inet rds gate tcp dport " +
                        std::to_string(kBridgePort) + " accept; add rule inet rds gate tcp sport " +
                        std::to_string(kBridgePort) + " accept'",
        };
        return runSteps(steps);
    }

  private:
    const std::string mSuffix;
};

class WebrtcRelayTest : public ::testing::Test {
  protected:
    RuntimeDir mDir;
};

TEST_F(WebrtcRelayTest, MediaComesThroughTheRelayOnly) {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Topology net;
    ASSERT_TRUE(net.build());
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    const std::string password = mDir.file("password");
    std::ofstream(password) << "s3cret\n";
    Coturn coturn(mDir, {kIp, "netns", "exec", net.relay()}, "10.71.0.1");
    ASSERT_TRUE(coturn.waitReady()) << coturn.log();

    for (const bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "with the relay" : "without the relay");
        std::vector<std::string> argv = {kIp,
                                         "netns",
                                         "exec",
                                         net.dev(),
                                         RDS_VNC_PATH,
                                         "--socket",
                                         daemon.socket(),
                                         "--listen",
                                         "10.71.1.2",
                                         "--port",
                                         std::to_string(kBridgePort),
                                         "--password-file",
                                         password,
                                         "--grace",
                                         "0",
                                         "--webrtc"};
        if (relayed) {
            for (const char* a : {"--turn", "turn:10.71.0.1:3478?transport=tcp", "--turn-user",
                                  "rds", "--turn-password-file"}) {
                argv.push_back(a);
            }
            argv.push_back(coturn.passwordFile());
        }
        const std::string name = relayed ? "relayed" : "direct";
        Child bridge(argv, outputs(mDir, "bridge-" + name));
        ASSERT_TRUE(waitUntil(
                [&] { return bridge.out().find("rdsvnc ready") != std::string::npos; }, 30s))
                << bridge.err();
        const std::string prefix = mDir.file(name);
        setenv("RDS_WATCH_HOSTS", "10.71.0.1", 1);
        Child browser({kIp, "netns", "exec", net.view(), RDS_NODE_PATH, RDS_WEBRTC_SCRIPT,
                       "http://10.71.1.2:" + std::to_string(kBridgePort) + "/?mode=webrtc", prefix,
                       prefix + ".profile", relayed ? "60" : "25", "1", "2", "s3cret"},
                      outputs(mDir, "browser-" + name));
        const int status = browser.wait(120s);
        const std::string json = browser.out();
        if (relayed) {
            EXPECT_EQ(status, 0) << json << browser.err() << bridge.err() << coturn.log();
            EXPECT_NE(json.find("\"path\":\"webrtc\""), std::string::npos) << json;
            EXPECT_TRUE(std::regex_search(json, std::regex("\"(local|remote)\":\"relay\"")))
                    << json;
            // Frames decoded through the relay; how steadily they come is WebrtcTest's to judge.
            EXPECT_TRUE(std::regex_search(json, std::regex("\"framesDecoded\":[1-9]"))) << json;
        } else {
            EXPECT_NE(status, 0) << "connected with no relay: " << json;
            EXPECT_EQ(json.find("\"ok\":true"), std::string::npos) << json;
        }
        bridge.signal(SIGTERM);
        EXPECT_EQ(bridge.wait(30s), 0) << bridge.err();
    }
}

}  // namespace
}  // namespace rds::e2e
