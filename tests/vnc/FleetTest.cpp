// The dial-out path in the topology it is for, in network namespaces that the test makes: two
// devices behind a NAT that lets nothing in, a "cloud" with mosquitto (the example
// configuration) and coturn, and an operator with headless Chromium on the fleet page, served by
// a static web server of its own. The operator finds the device on the page, sees its test card
// through the broker and the relay (whose credentials the device mints for the session), and sees
// it offline once its bridge is killed; the second device is listed, cannot speak for the first,
// and is all that an operator granted only it sees.
//
//   dev1 10.72.1.2 --- 10.72.1.1                        cloud: 10.72.0.1 on its lo
//                        nat 10.72.9.2 --- 10.72.9.1    (mosquitto 8883, 8884; coturn 3478)
//   dev2 10.72.2.2 --- 10.72.2.1                        10.72.8.1 --- 10.72.8.2 op (:8000)
//
// The NAT masquerades the devices and forwards nothing new inward; the cloud forwards nothing,
// so the browser and a device meet only at the relay.
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "Broker.h"
#include "Namespaces.h"
#include "SecretCoturn.h"
#include "VncProcesses.h"
#include "imaging/Png.h"

namespace rds::e2e {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kCloud = "10.72.0.1";
constexpr const char* kOperator = "10.72.8.2";
constexpr int kKeepAlive = 10;

class Topology {
  public:
    Topology() : mSuffix(std::to_string(getpid())) {}
    ~Topology() {
        for (const char* ns : {"dev1", "dev2", "nat", "cloud", "op"})
            sh("ip netns del " + name(ns));
    }
    std::string name(const std::string& ns) const { return "rdsf" + ns + mSuffix; }

    bool build() const {
        std::vector<std::string> steps;
        for (const char* ns : {"dev1", "dev2", "nat", "cloud", "op"}) {
            steps.push_back("ip netns add " + name(ns));
            steps.push_back("ip -n " + name(ns) + " link set lo up");
        }
        // Each link: its two ends' namespaces and addresses.
        struct Link {
            const char* a;
            const char* aAddress;
            const char* b;
            const char* bAddress;
        };
        const Link links[] = {{"dev1", "10.72.1.2/24", "nat", "10.72.1.1/24"},
                              {"dev2", "10.72.2.2/24", "nat", "10.72.2.1/24"},
                              {"nat", "10.72.9.2/24", "cloud", "10.72.9.1/24"},
                              {"op", "10.72.8.2/24", "cloud", "10.72.8.1/24"}};
        int n = 0;
        for (const Link& l : links) {
            const std::string a = "rf" + std::to_string(n) + "a" + mSuffix;
            const std::string b = "rf" + std::to_string(n++) + "b" + mSuffix;
            steps.push_back("ip link add " + a + " netns " + name(l.a) + " type veth peer name " +
                            b + " netns " + name(l.b));
            steps.push_back("ip -n " + name(l.a) + " addr add " + l.aAddress + " dev " + a);
            steps.push_back("ip -n " + name(l.b) + " addr add " + l.bAddress + " dev " + b);
            steps.push_back("ip -n " + name(l.a) + " link set " + a + " up");
            steps.push_back("ip -n " + name(l.b) + " link set " + b + " up");
        }
        // The NAT's outside is its link to the cloud (the third).
        const std::string outside = "rf2a" + mSuffix;
        const std::vector<std::string> rest = {
                "ip -n " + name("cloud") + " addr add " + kCloud + "/32 dev lo",
                "ip -n " + name("dev1") + " route add default via 10.72.1.1",
                "ip -n " + name("dev2") + " route add default via 10.72.2.1",
                "ip -n " + name("nat") + " route add default via 10.72.9.1",
                "ip -n " + name("op") + " route add default via 10.72.8.1",
                "ip netns exec " + name("nat") + " sysctl -qw net.ipv4.ip_forward=1",
                "ip netns exec " + name("nat") +
                        " nft 'add table ip rds; "
                        "add chain ip rds out { type nat hook postrouting priority 100; }; "
                        "add rule ip rds out oifname \"" +
                        outside +
                        "\" masquerade; "
                        "add chain ip rds gate { type filter hook forward priority 0; policy "
                        "drop; }; "
                        "add rule ip rds gate ct state established,related accept; "
                        "add rule ip rds gate oifname \"" +
                        outside + "\" accept'",
        };
        steps.insert(steps.end(), rest.begin(), rest.end());
        return runSteps(steps);
    }

    // The NAT's end of device n's link (0: dev1, 1: dev2).
    std::string natSideOf(int n) const { return "rf" + std::to_string(n) + "b" + mSuffix; }

    std::vector<std::string> in(const std::string& ns) const {
        return {kIp, "netns", "exec", name(ns)};
    }

  private:
    const std::string mSuffix;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A probe whose connection is made from inside namespace ns: a socket stays in the namespace
// of the thread that made it.
std::unique_ptr<MqttProbe> probeFrom(const std::string& ns, const Broker& broker,
                                     const std::string& user) {
    std::unique_ptr<MqttProbe> probe;
    std::thread([&] {
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0)
            probe = std::make_unique<MqttProbe>(broker, user);
        if (fd >= 0) close(fd);
    }).join();
    return probe;
}

std::string jsonNumber(const std::string& json, const std::string& name) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + name + "\":([0-9.]+)")) ? m[1].str() : "";
}

class FleetTest : public ::testing::Test {
  protected:
    RuntimeDir mDir;
};

TEST_F(FleetTest, AnOperatorFindsADeviceBehindNatAndWatchesItThroughTheBrokerAndTheRelay) {
    if (getuid() != 0) GTEST_SKIP() << "network namespaces need root";
    Topology net;
    ASSERT_TRUE(net.build());
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();

    Broker::Setup setup;
    setup.address = kCloud;
    setup.tlsPort = 8883;
    setup.webSocketPort = 8884;
    setup.wrapper = net.in("cloud");
    Broker broker(mDir, setup);
    ASSERT_TRUE(broker.start());
    SecretCoturn coturn(mDir, net.in("cloud"), kCloud, 3478);
    ASSERT_TRUE(coturn.waitReady()) << coturn.log();

    auto bridge = [&](const std::string& id) {
        return Child(concat(net.in(id == "dev-1" ? "dev1" : "dev2"),
                            {RDS_VNC_PATH,
                             "--socket",
                             daemon.socket(),
                             "--port",
                             "0",
                             "--grace",
                             "0",
                             "--webrtc",
                             "--turn",
                             coturn.url(),
                             "--turn-user",
                             id,
                             "--turn-secret-file",
                             coturn.secretFile(),
                             "--broker",
                             std::string("mqtts://") + kCloud + ":8883",
                             "--broker-ca",
                             broker.caFile(),
                             "--device-id",
                             id,
                             "--broker-password-file",
                             broker.passwordFile(id),
                             "--broker-keepalive",
                             std::to_string(kKeepAlive)}),
                     outputs(mDir, "bridge-" + id));
    };
    Child dev1 = bridge("dev-1");
    Child dev2 = bridge("dev-2");
    Child web(concat(net.in("op"), {"/usr/bin/python3", "-m", "http.server", "--bind", kOperator,
                                    "--directory", RDS_WEB_DIR, "8000"}),
              outputs(mDir, "web"));
    ASSERT_TRUE(waitUntil(
            [&] {
                return dev1.err().find("connected to the broker") != std::string::npos &&
                       dev2.err().find("connected to the broker") != std::string::npos;
            },
            30s))
            << dev1.err() << dev2.err() << broker.log();

    // Nothing listens on a device beyond its own loopback (the bridge's port for local viewers).
    ASSERT_TRUE(sh("(ip netns exec " + net.name("dev1") + " ss -Htln > " + mDir.file("listening") +
                   ")"));
    const std::string listening = readFile(mDir.file("listening"));
    EXPECT_NE(listening.find("127.0.0.1:"), std::string::npos) << listening;
    std::istringstream lines(listening);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string state, received, sent, local;
        fields >> state >> received >> sent >> local;
        EXPECT_EQ(local.rfind("127.", 0), 0u) << "the device listens on " << local;
    }

    // The second device cannot speak for the first.
    std::unique_ptr<MqttProbe> impostor = probeFrom(net.name("dev2"), broker, "dev-2");
    ASSERT_NE(impostor, nullptr);
    ASSERT_TRUE(impostor->connected()) << broker.log();
    EXPECT_FALSE(impostor->publish("rds/dev-1/presence", R"({"state":"offline"})", true));

    // The browser trusts the broker's certificate by its key, and nothing else.
    ASSERT_TRUE(sh("(openssl x509 -in " + broker.caFile() +
                   " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 "
                   "-binary | base64 > " +
                   mDir.file("spki") + ")"));
    std::string spki = readFile(mDir.file("spki"));
    spki.erase(spki.find_last_not_of("\n") + 1);
    ASSERT_FALSE(spki.empty());
    setenv("RDS_FLEET_SPKI", spki.c_str(), 1);
    setenv("RDS_WATCH_HOSTS", kCloud, 1);
    const std::string page =
            std::string("http://") + kOperator + ":8000/fleet/?broker=wss://" + kCloud + ":8884/";
    auto watch = [&](const std::string& user, const std::string& expect,
                     std::vector<std::string> what) {
        return Child(concat(net.in("op"), concat({RDS_NODE_PATH, RDS_FLEET_SCRIPT, page,
                                                  mDir.file(user), mDir.file(user + ".profile"),
                                                  user, brokerPassword(user), expect},
                                                 what)),
                     outputs(mDir, "browser-" + user));
    };

    // Bob is granted dev-2 only: dev-1 never shows on his page.
    Child bob = watch("bob@ops", "dev-2", {"list", "", "60"});
    ASSERT_EQ(bob.wait(90s), 0) << bob.out() << bob.err() << broker.log();
    EXPECT_NE(bob.out().find(R"("dev-2":"online")"), std::string::npos) << bob.out();
    EXPECT_EQ(bob.out().find("dev-1"), std::string::npos) << bob.out();
    // What its presence tells, and its history (none yet: nobody has watched it).
    EXPECT_NE(bob.out().find(R"("service":{"dev-2":"reachable"})"), std::string::npos) << bob.out();
    EXPECT_NE(bob.out().find("nobody watching"), std::string::npos) << bob.out();
    EXPECT_NE(bob.out().find(R"("status":"No stays since the bridge started","rows":0)"),
              std::string::npos)
            << bob.out();

    Child alice = watch("alice@ops", "dev-1,dev-2", {"open", "dev-1", "120"});
    ASSERT_TRUE(waitUntil(
            [&] {
                return alice.out().find(R"("event":"shown")") != std::string::npos ||
                       !alice.running();
            },
            100s))
            << alice.out() << alice.err() << dev1.err();
    const std::string shown = alice.out();
    ASSERT_NE(shown.find(R"("event":"shown")"), std::string::npos)
            << shown << alice.err() << dev1.err() << readFile(mDir.file("turn.log"));
    // Through the relay: the only way between the operator and a device behind the NAT.
    EXPECT_TRUE(std::regex_search(shown, std::regex("\"(local|remote)\":\"relay\""))) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex("\"framesDecoded\":[1-9]"))) << shown;
    Image picture;
    std::string error;
    ASSERT_TRUE(readPng(mDir.file("alice@ops.png"), &picture, &error)) << error;
    expectTestCard(picture, 40, "the fleet page's video");
    std::printf(
            "fleet page, open to first frame through the broker and relay: %s ms; signaling "
            "messages sent %s, received %s\n",
            jsonNumber(shown, "openToFirstFrameMs").c_str(), jsonNumber(shown, "sent").c_str(),
            jsonNumber(shown, "received").c_str());

    // The device dies: the broker sends its last will, the page shows it offline.
    const auto killed = std::chrono::steady_clock::now();
    dev1.signal(SIGKILL);
    dev1.wait(10s);
    EXPECT_EQ(alice.wait(std::chrono::seconds(kKeepAlive * 3 / 2 + 5)), 0)
            << alice.out() << alice.err() << broker.log();
    EXPECT_NE(alice.out().find(R"("event":"offline")"), std::string::npos) << alice.out();
    std::printf("offline on the page %lld ms after the bridge was killed\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - killed)
                                               .count()));

    // The second device's line goes silent (its NAT's side of it down): no connection closes,
    // and the broker says it is offline once its keep-alive has passed without a word.
    std::unique_ptr<MqttProbe> watcher = probeFrom(net.name("op"), broker, "alice@ops");
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(watcher->subscribe("rds/+/presence"));
    ASSERT_TRUE(watcher->waitFor("rds/dev-2/presence", "online", 10s));
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(sh("ip -n " + net.name("nat") + " link set " + net.natSideOf(1) + " down"));
    EXPECT_TRUE(watcher->waitFor("rds/dev-2/presence", "offline",
                                 std::chrono::seconds(kKeepAlive * 3 / 2 + 5)))
            << broker.log();
    std::printf("offline %lld ms after the device's line went silent (keep-alive %d s)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - cut)
                                               .count()),
                kKeepAlive);
    dev2.signal(SIGTERM);
    EXPECT_EQ(dev2.wait(30s), 0) << dev2.err();
    web.signal(SIGTERM);
    web.wait(10s);
    // Before the broker goes: a probe left without it retries, and its thread is cancelled
    // in a name lookup, whose result then leaks.
    watcher.reset();
    impostor.reset();
    broker.stop();
}

}  // namespace
}  // namespace rds::e2e
