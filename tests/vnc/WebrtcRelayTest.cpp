// WebRTC through a real TURN relay: the bridge and the browser each in a network namespace of
// its own, joined by a third that holds coturn and forwards the bridge's one TCP port (the
// signaling) and nothing else. Without the relay nothing connects; with it the media comes
// through it.
//
// The relay is reached over TCP: with UDP allocations at both ends, libnice 0.1.21 (Debian 12)
// aborts in its connectivity checks (conncheck.c, "p->state == NICE_CHECK_SUCCEEDED" in
// priv_conn_check_tick_stream_nominate), as it does when a page repeats a candidate's address
// with another type. A page that does so gets its stream all the same; sessions one after
// another leave none of their TURN connections or descriptors in the bridge.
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
    // The bridge in dev, relayed through coturn, with the password file's password.
    Child startRelayedBridge(const Topology& net, const Daemon& daemon, const Coturn& coturn) {
        std::ofstream(mDir.file("password")) << "s3cret\n";
        return Child({kIp,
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
                      mDir.file("password"),
                      "--grace",
                      "0",
                      "--webrtc",
                      "--turn",
                      "turn:10.71.0.1:3478?transport=tcp",
                      "--turn-user",
                      "rds",
                      "--turn-password-file",
                      coturn.passwordFile()},
                     outputs(mDir, "bridge"));
    }
    // One browser in view watching through the relay; its JSON line, or "" when it failed.
    std::string watchRelayed(const Topology& net, const std::string& name) {
        const std::string prefix = mDir.file(name);
        setenv("RDS_WATCH_HOSTS", "10.71.0.1", 1);
        Child browser({kIp, "netns", "exec", net.view(), RDS_NODE_PATH, RDS_WEBRTC_SCRIPT,
                       "http://10.71.1.2:" + std::to_string(kBridgePort) + "/?mode=webrtc", prefix,
                       prefix + ".profile", "60", "1", "2", "s3cret"},
                      outputs(mDir, "browser-" + name));
        const int status = browser.wait(120s);
        EXPECT_EQ(status, 0) << browser.out() << browser.err();
        return status == 0 ? browser.out() : "";
    }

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

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// A peer's session ends with its media process, which takes its TURN connections with it:
// after the first session (which loads what stays loaded), each further one leaves the
// bridge's descriptors as they were.
TEST_F(WebrtcRelayTest, EndedSessionsLeaveNoDescriptors) {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Topology net;
    ASSERT_TRUE(net.build());
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    Coturn coturn(mDir, {kIp, "netns", "exec", net.relay()}, "10.71.0.1");
    ASSERT_TRUE(coturn.waitReady()) << coturn.log();
    Child bridge = startRelayedBridge(net, daemon, coturn);
    ASSERT_TRUE(
            waitUntil([&] { return bridge.out().find("rdsvnc ready") != std::string::npos; }, 30s))
            << bridge.err();
    // ip netns exec runs the bridge in its own process.
    ASSERT_NE(readFile("/proc/" + std::to_string(bridge.pid()) + "/cmdline").find("rdsvnc"),
              std::string::npos);
    const auto sessionsEnded = [&](size_t n) {
        return waitUntil([&] { return occurrences(bridge.err(), "stopped the session") >= n; },
                         30s);
    };
    size_t baseline = 0;
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        const std::string json = watchRelayed(net, "session-" + std::to_string(session));
        EXPECT_TRUE(std::regex_search(json, std::regex("\"(local|remote)\":\"relay\""))) << json;
        ASSERT_TRUE(sessionsEnded(size_t(session))) << bridge.err();
        if (session == 1) {
            baseline = openDescriptors(bridge.pid()).size();
            continue;
        }
        EXPECT_TRUE(
                waitUntil([&] { return openDescriptors(bridge.pid()).size() <= baseline; }, 20s))
                << openDescriptors(bridge.pid()).size() << " open after, " << baseline
                << " before: " << ::testing::PrintToString(openDescriptors(bridge.pid()));
    }
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(30s), 0) << bridge.err();
}

// The page gives its relay candidate again as a host candidate of the same address and port:
// the repeat is dropped before it reaches the ICE agent, and the stream comes through the relay.
TEST_F(WebrtcRelayTest, PageThatRepeatsItsRelayCandidateGetsTheStream) {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Topology net;
    ASSERT_TRUE(net.build());
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    Coturn coturn(mDir, {kIp, "netns", "exec", net.relay()}, "10.71.0.1");
    ASSERT_TRUE(coturn.waitReady()) << coturn.log();
    Child bridge = startRelayedBridge(net, daemon, coturn);
    ASSERT_TRUE(
            waitUntil([&] { return bridge.out().find("rdsvnc ready") != std::string::npos; }, 30s))
            << bridge.err();
    setenv("RDS_WATCH_REPEAT_RELAY", "1", 1);
    const std::string json = watchRelayed(net, "repeating");
    unsetenv("RDS_WATCH_REPEAT_RELAY");
    EXPECT_TRUE(std::regex_search(json, std::regex("\"framesDecoded\":[1-9]"))) << json;
    EXPECT_TRUE(bridge.running()) << bridge.err();
    EXPECT_EQ(bridge.err().find("media process was killed"), std::string::npos) << bridge.err();
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(30s), 0) << bridge.err();
}

}  // namespace
}  // namespace rds::e2e
