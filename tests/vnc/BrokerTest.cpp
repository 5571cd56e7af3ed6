// The dial-out path against a real mosquitto run from the example configuration (TLS, password
// file, ACL): the device's retained presence (what it tells of the panel, the service and the
// watchers) and its last will, reconnecting when the broker comes back, the ACL keeping each
// device to its own topics and each operator to its grants, sessions signalled over the broker,
// each ending alone when its operator misbehaves or leaves, and the session history.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Broker.h"
#include "Loopback.h"
#include "VncProcesses.h"

namespace rds::e2e {
namespace {

const std::string kOnline = R"({"state":"online"})";
const std::string kHistory = R"({"type":"history"})";
const std::string kOffline = R"({"state":"offline"})";
const std::string kOpen = R"({"type":"open"})";
const std::string kBye = R"({"type":"bye"})";

std::string presence(const std::string& device) {
    return "rds/" + device + "/presence";
}
std::string toDevice(const std::string& device, const std::string& op, const std::string& session) {
    return "rds/" + device + "/session/" + op + "/" + session + "/to-device";
}
std::string toOperator(const std::string& device, const std::string& op,
                       const std::string& session) {
    return "rds/" + device + "/session/" + op + "/" + session + "/to-operator";
}

class BrokerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mBroker.start()); }

    std::vector<std::string> dialOut(const std::string& device) {
        return {"--webrtc",
                "--grace",
                "0",
                "--broker",
                "mqtts://127.0.0.1:" + std::to_string(mBroker.tlsPort()),
                "--broker-ca",
                mBroker.caFile(),
                "--device-id",
                device,
                "--broker-password-file",
                mBroker.passwordFile(device),
                "--broker-keepalive",
                "5"};
    }
    // Whether the last presence on topic says online, whatever else it tells.
    static bool online(MqttProbe& probe, const std::string& topic) {
        return last(probe, topic).find(R"("state":"online")") != std::string::npos;
    }
    // The last payload on topic, once there is one.
    static std::string last(MqttProbe& probe, const std::string& topic) {
        const std::vector<std::string> all = probe.on(topic);
        return all.empty() ? "" : all.back();
    }

    RuntimeDir mDir;
    Broker mBroker{mDir, {}};
};

// Sessions run the bridge's WebRTC peers, whose GLib and GStreamer ThreadSanitizer does not see
// into: a suite of their own, left out of its preset with the other WebRTC suites.
class BrokerSessionTest : public BrokerTest {
  protected:
    // Has alice take her sessions' replies from dev-1 and everyone's presence, and waits until
    // dev-1, which bridge serves, is online.
    void aliceSeesDevOneOnline(MqttProbe& alice, VncBridge& bridge) {
        ASSERT_TRUE(alice.subscribe("rds/dev-1/session/alice@ops/+/to-operator"));
        ASSERT_TRUE(alice.subscribe("rds/+/presence"));
        ASSERT_TRUE(waitUntil([&] { return online(alice, presence("dev-1")); }, 20s))
                << bridge.log();
    }
    // Waits until dev-1's presence holds every one of texts.
    static bool presenceSays(MqttProbe& probe, std::vector<std::string> texts) {
        return waitUntil(
                [&] {
                    const std::string p = last(probe, presence("dev-1"));
                    return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) {
                        return p.find(t) != std::string::npos;
                    });
                },
                20s);
    }
};

TEST_F(BrokerTest, PresenceIsRetainedAndSaysOfflineWhenTheBridgeStopsOrDies) {
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_TRUE(alice.connected()) << mBroker.log();
    ASSERT_TRUE(alice.subscribe("rds/+/presence"));
    {
        VncBridge bridge(mDir, mDir.file("nobody.sock"), dialOut("dev-1"));
        ASSERT_TRUE(bridge.waitReady());
        ASSERT_TRUE(waitUntil([&] { return online(alice, presence("dev-1")); }, 20s))
                << bridge.log() << mBroker.log();
        EXPECT_EQ(bridge.stop(), 0) << bridge.log();
        // A clean stop sends the last will too (MQTT 5's DISCONNECT with will).
        EXPECT_TRUE(waitUntil([&] { return last(alice, presence("dev-1")) == kOffline; }, 10s))
                << bridge.log() << mBroker.log();
    }
    {
        // Retained: a page that comes later sees it at once.
        MqttProbe later(mBroker, "alice@ops");
        ASSERT_TRUE(later.subscribe("rds/+/presence"));
        EXPECT_TRUE(waitUntil([&] { return last(later, presence("dev-1")) == kOffline; }, 5s));
    }
    VncBridge bridge(mDir, mDir.file("nobody.sock"), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    ASSERT_TRUE(waitUntil([&] { return online(alice, presence("dev-1")); }, 20s)) << bridge.log();
    bridge.child().signal(SIGKILL);
    bridge.child().wait(10s);
    // Within 1.5 keep-alives (7.5 s) even had the connection not closed with the process.
    EXPECT_TRUE(waitUntil([&] { return last(alice, presence("dev-1")) == kOffline; }, 8s))
            << mBroker.log();
}

TEST_F(BrokerTest, ConnectsAgainWhenTheBrokerComesBack) {
    VncBridge bridge(mDir, mDir.file("nobody.sock"), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    ASSERT_TRUE(waitUntil(
            [&] { return bridge.log().find("connected to the broker") != std::string::npos; }, 20s))
            << bridge.log() << mBroker.log();
    mBroker.stop();
    ASSERT_TRUE(waitUntil([&] { return bridge.log().find("lost the broker") != std::string::npos; },
                          10s))
            << bridge.log();
    // Away for a few of the bridge's tries.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(mBroker.start());
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_TRUE(alice.subscribe("rds/+/presence"));
    // The backoff had grown to 2 or 4 s (at most 6 with its spread); the broker kept no
    // presence over its restart.
    EXPECT_TRUE(waitUntil([&] { return online(alice, presence("dev-1")); }, 20s))
            << bridge.log() << mBroker.log();
    EXPECT_NE(bridge.log().find("connected again to the broker"), std::string::npos)
            << bridge.log();
}

TEST_F(BrokerTest, TheAclKeepsDevicesToTheirOwnTopicsAndOperatorsToTheirGrants) {
    VncBridge bridge(mDir, mDir.file("nobody.sock"), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    MqttProbe bob(mBroker, "bob@ops");
    MqttProbe dev2(mBroker, "dev-2");
    ASSERT_TRUE(alice.connected() && bob.connected() && dev2.connected()) << mBroker.log();
    ASSERT_TRUE(alice.subscribe("rds/#"));
    ASSERT_TRUE(bob.subscribe("rds/#"));
    ASSERT_TRUE(dev2.subscribe("rds/#"));
    ASSERT_TRUE(waitUntil([&] { return online(alice, presence("dev-1")); }, 20s)) << bridge.log();

    EXPECT_TRUE(dev2.publish(presence("dev-2"), kOnline, true));
    // A device cannot speak for another, nor answer another's operators.
    EXPECT_FALSE(dev2.publish(presence("dev-1"), R"({"state":"forged"})", true));
    EXPECT_FALSE(dev2.publish(toOperator("dev-1", "alice@ops", "s1"), R"({"type":"hello"})"));
    // An operator cannot open a session on a device it was not granted, nor in another's name.
    EXPECT_FALSE(bob.publish(toDevice("dev-1", "bob@ops", "s2"), kOpen));
    EXPECT_FALSE(alice.publish(toDevice("dev-1", "bob@ops", "s3"), kOpen));
    // Its own session on a device it was granted: the device answers.
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "s4"), kOpen));
    ASSERT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", "s4"), "hello")) << bridge.log();

    ASSERT_TRUE(waitUntil([&] { return online(bob, presence("dev-2")); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return online(alice, presence("dev-2")); }, 10s));
    for (const MqttProbe::Message& m : bob.messages()) {
        EXPECT_EQ(m.topic.rfind("rds/dev-2/", 0), 0u) << "bob sees " << m.topic;
    }
    for (const MqttProbe::Message& m : dev2.messages()) {
        EXPECT_EQ(m.topic.rfind("rds/dev-1/session/", 0), std::string::npos)
                << "dev-2 sees " << m.topic;
    }
    for (const std::string& p : alice.on(presence("dev-1")))
        EXPECT_EQ(p.find("forged"), std::string::npos);
    // Of the four opens only alice's own reached the device.
    EXPECT_EQ(bridge.log().find("bob@ops"), std::string::npos) << bridge.log();
}

TEST_F(BrokerSessionTest, EachSessionEndsAloneWhenItsOperatorMisbehavesOrLeaves) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_NO_FATAL_FAILURE(aliceSeesDevOneOnline(alice, bridge));

    struct Case {
        const char* session;
        std::vector<std::string> messages;  // after the open
        const char* says;                   // in the device's error message to the operator
    };
    const std::string candidate =
            R"({"type":"candidate","candidate":"candidate:1 1 UDP 1 192.0.2.1 9 typ host","sdpMLineIndex":0})";
    std::vector<Case> cases = {
            {"flood", std::vector<std::string>(300, candidate), "bad signaling"},
            {"big", {std::string(70 * 1024, 'x')}, "a message of more than 65536 bytes"},
            {"pings", std::vector<std::string>(20, R"({"type":"ping"})"),
             "pings faster than the limit"},
            {"garbage", {"not json"}, "not a JSON object with a type"},
            // A password's answer to a bridge that asked for none.
            {"unasked", {R"({"type":"auth","response":"AAAA"})"}, "out of order"},
    };
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "good"), kOpen));
    for (const Case& c : cases) {
        ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", c.session), kOpen));
        ASSERT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", c.session), "hello"))
                << bridge.log();
        for (const std::string& m : c.messages)
            alice.send(toDevice("dev-1", "alice@ops", c.session), m);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        EXPECT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", c.session), c.says))
                << bridge.log();
    }
    // The well-behaved session got its offer, with the stream's ICE servers, and is still on.
    EXPECT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", "good"), "\"iceServers\""))
            << bridge.log();
    for (const std::string& p : alice.on(toOperator("dev-1", "alice@ops", "good"))) {
        EXPECT_EQ(p.find("\"error\""), std::string::npos) << p;
    }

    // An operator who leaves: its bye, or its last will when its connection dies.
    alice.send(toDevice("dev-1", "alice@ops", "good"), kBye);
    {
        MqttProbe gone(mBroker, "alice@ops", toDevice("dev-1", "alice@ops", "will"), kBye);
        ASSERT_TRUE(gone.subscribe(toOperator("dev-1", "alice@ops", "will")));
        ASSERT_TRUE(gone.publish(toDevice("dev-1", "alice@ops", "will"), kOpen));
        ASSERT_TRUE(gone.waitFor(toOperator("dev-1", "alice@ops", "will"), "offer"))
                << bridge.log();
    }
    EXPECT_TRUE(waitUntil(
            [&] {
                const std::string log = bridge.log();
                size_t left = 0;
                for (size_t at = log.find("the page left"); at != std::string::npos;
                     at = log.find("the page left", at + 1)) {
                    ++left;
                }
                return left == 2;
            },
            20s))
            << bridge.log();
    EXPECT_NE(bridge.log().find("from operator alice@ops ended"), std::string::npos)
            << bridge.log();
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

// An operator who opens sessions by the dozen gets a burst of them, then one a second; the others
// cost the bridge nothing, not even a log line.
TEST_F(BrokerSessionTest, SessionsOpenedFasterThanTheLimitAreDropped) {
    VncBridge bridge(mDir, mDir.file("nobody.sock"), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_NO_FATAL_FAILURE(aliceSeesDevOneOnline(alice, bridge));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i)
        alice.send(toDevice("dev-1", "alice@ops", "o" + std::to_string(i)), kOpen);
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "last"), R"({"type":"ping"})"));
    auto hellos = [&] {
        size_t n = 0;
        for (const MqttProbe::Message& m : alice.messages()) {
            if (m.payload.find("\"hello\"") != std::string::npos) ++n;
        }
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return hellos() >= 8; }, 10s)) << bridge.log();
    // Time for any beyond the burst to show.
    std::this_thread::sleep_for(1s);
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(double(hellos()), 8 + seconds + 1) << bridge.log();
}

// One operator's flood of opens uses up its own budget only: another operator opening a session
// on the same device right after it is answered at once.
TEST_F(BrokerSessionTest, OneOperatorsOpensLeaveOthersTheirOwn) {
    VncBridge bridge(mDir, mDir.file("nobody.sock"), dialOut("dev-2"));
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    MqttProbe bob(mBroker, "bob@ops");
    ASSERT_TRUE(alice.subscribe("rds/dev-2/session/alice@ops/+/to-operator"));
    ASSERT_TRUE(bob.subscribe("rds/dev-2/session/bob@ops/+/to-operator"));
    ASSERT_TRUE(bob.subscribe(presence("dev-2")));
    ASSERT_TRUE(waitUntil([&] { return online(bob, presence("dev-2")); }, 20s)) << bridge.log();
    for (int i = 0; i < 40; ++i)
        alice.send(toDevice("dev-2", "alice@ops", "o" + std::to_string(i)), kOpen);
    // Acknowledged after the 40 that went before it on the same connection.
    ASSERT_TRUE(alice.publish(toDevice("dev-2", "alice@ops", "last"), R"({"type":"ping"})"));
    ASSERT_TRUE(bob.publish(toDevice("dev-2", "bob@ops", "mine"), kOpen));
    EXPECT_TRUE(bob.waitFor(toOperator("dev-2", "bob@ops", "mine"), "\"hello\"", 10s))
            << bridge.log();
}

// An open that the broker kept (retained) would open a session again each time the device
// subscribes: it is ignored, with one line in the log, and a live open is answered as ever.
TEST_F(BrokerSessionTest, RetainedOpensAreIgnored) {
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_TRUE(alice.connected()) << mBroker.log();
    ASSERT_TRUE(alice.subscribe("rds/dev-1/session/alice@ops/+/to-operator"));
    for (const char* session : {"kept1", "kept2"}) {
        ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", session), kOpen, true));
    }
    VncBridge bridge(mDir, mDir.file("nobody.sock"), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    ASSERT_TRUE(waitUntil(
            [&] { return bridge.log().find("connected to the broker") != std::string::npos; }, 20s))
            << bridge.log();
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "live"), kOpen));
    ASSERT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", "live"), "\"hello\""))
            << bridge.log();
    // The broker sent the retained ones on subscribing, before anything published later.
    EXPECT_TRUE(alice.on(toOperator("dev-1", "alice@ops", "kept1")).empty());
    EXPECT_TRUE(alice.on(toOperator("dev-1", "alice@ops", "kept2")).empty());
    const std::string said = "retained message on session topics";
    EXPECT_NE(bridge.log().find("ignored 1 " + said), std::string::npos) << bridge.log();
    // The second within the minute is counted, not said.
    EXPECT_EQ(bridge.log().find(said, bridge.log().find(said) + 1), std::string::npos)
            << bridge.log();
}

// The broker's ACL lets an operator reach the device; with a password file the operator must
// still prove the bridge's password, as on the WebSocket path.
TEST_F(BrokerSessionTest, ThePasswordFileAppliesOverTheBrokerToo) {
    const std::string password = mDir.file("password");
    std::ofstream(password) << "s3cret\n";
    std::vector<std::string> args = dialOut("dev-1");
    args.insert(args.end(), {"--password-file", password});
    VncBridge bridge(mDir, mDir.file("nobody.sock"), args);
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_NO_FATAL_FAILURE(aliceSeesDevOneOnline(alice, bridge));
    const std::string reply = toOperator("dev-1", "alice@ops", "s1");
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "s1"), kOpen));
    ASSERT_TRUE(alice.waitFor(reply, R"("auth":"vnc")")) << bridge.log();
    alice.send(toDevice("dev-1", "alice@ops", "s1"),
               R"({"type":"auth","response":"AAAAAAAAAAAAAAAAAAAAAA=="})");
    EXPECT_TRUE(alice.waitFor(reply, "the password was wrong")) << bridge.log();
    for (const std::string& p : alice.on(reply)) EXPECT_EQ(p.find("offer"), std::string::npos);
    EXPECT_NE(bridge.log().find("from operator alice@ops turned away: the password was wrong"),
              std::string::npos)
            << bridge.log();
}

// A page that opens the bridge's signaling WebSocket and then says nothing: until its time as a
// stranger is up, it holds a place among the strangers.
android::base::unique_fd silentSignaling(int port) {
    android::base::unique_fd fd = connectTo(port);
    const std::string request = "GET /webrtc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char head[12];
    pollfd p{fd.get(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || recv(fd, head, sizeof head, MSG_WAITALL) != sizeof head ||
        std::string(head, sizeof head) != "HTTP/1.1 101") {
        fd.reset();
    }
    return fd;
}

// Eight silent pages on the bridge's port take places of their own address's share, not every
// place for signing in: an operator's session signs in beside them.
TEST_F(BrokerSessionTest, SilentPagesLeaveTheOperatorsSessionsTheirPlaces) {
    const std::string password = mDir.file("password");
    std::ofstream(password) << "s3cret\n";
    std::vector<std::string> args = dialOut("dev-1");
    args.insert(args.end(), {"--password-file", password});
    VncBridge bridge(mDir, mDir.file("nobody.sock"), args);
    ASSERT_TRUE(bridge.waitReady());
    std::vector<android::base::unique_fd> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(silentSignaling(bridge.port()));
        ASSERT_TRUE(silent.back().ok()) << "page " << i << "\n" << bridge.log();
    }
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_NO_FATAL_FAILURE(aliceSeesDevOneOnline(alice, bridge));
    const std::string reply = toOperator("dev-1", "alice@ops", "s1");
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "s1"), kOpen));
    EXPECT_TRUE(alice.waitFor(reply, R"("auth":"vnc")")) << bridge.log();
}

// What an operator chooses a device by: the panel, the bridge's version, whether the daemon
// answers (the bridge is online while it does not) and who watches, kept up to date.
TEST_F(BrokerSessionTest, PresenceTellsThePanelTheServiceAndWhoWatches) {
    // A landscape panel mounted a quarter turned: its frames are portrait.
    Daemon daemon(mDir, {"--panel", "320x240", "--orientation", "90"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_NO_FATAL_FAILURE(aliceSeesDevOneOnline(alice, bridge));
    EXPECT_TRUE(presenceSays(
            alice,
            {R"("service":"reachable","width":320,"height":240,"format":"RGBA_8888","orientation":"landscape","version":")",
             R"("watching":0,"watchers":[])"}))
            << last(alice, presence("dev-1"));

    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "s1"), kOpen));
    ASSERT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", "s1"), "offer")) << bridge.log();
    EXPECT_TRUE(presenceSays(
            alice,
            {R"("orientation":"portrait","frameWidth":240,"frameHeight":320,"rotation":"90 or 270")",
             R"("watching":1,"watchers":[{"who":"alice@ops","path":"broker"}])"}))
            << last(alice, presence("dev-1")) << bridge.log();
    alice.send(toDevice("dev-1", "alice@ops", "s1"), kBye);
    EXPECT_TRUE(presenceSays(alice, {R"("watching":0)"})) << last(alice, presence("dev-1"));

    daemon.child().signal(SIGKILL);
    daemon.child().wait(10s);
    EXPECT_TRUE(presenceSays(alice, {R"("state":"online")", R"("service":"unreachable")"}))
            << last(alice, presence("dev-1")) << bridge.log();
    // Each change once, at most one every 5 s: no stream of repeats.
    const std::vector<std::string> all = alice.on(presence("dev-1"));
    for (size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i], all[i - 1]);
}

// The history comes on the asking operator's own session topic of the device asked, and only
// from devices the operator is granted; without a recordings folder it is the bridge's own list.
TEST_F(BrokerSessionTest, HistoryAnswersOnlyGrantedOperatorsOnTheirOwnTopics) {
    Daemon daemon(mDir);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    VncBridge bridge(mDir, daemon.socket(), dialOut("dev-1"));
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    MqttProbe bob(mBroker, "bob@ops");
    ASSERT_TRUE(bob.connected()) << mBroker.log();
    ASSERT_TRUE(bob.subscribe("rds/#"));
    ASSERT_NO_FATAL_FAILURE(aliceSeesDevOneOnline(alice, bridge));
    ASSERT_TRUE(alice.subscribe("rds/+/session/+/+/to-operator"));

    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "watch"), kOpen));
    ASSERT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", "watch"), "offer")) << bridge.log();
    alice.send(toDevice("dev-1", "alice@ops", "watch"), kBye);
    ASSERT_TRUE(presenceSays(alice, {R"("watching":0)"})) << last(alice, presence("dev-1"));

    // Bob, granted only dev-2, cannot ask dev-1, in his name or in alice's.
    EXPECT_FALSE(bob.publish(toDevice("dev-1", "bob@ops", "h1"), kHistory));
    EXPECT_FALSE(bob.publish(toDevice("dev-1", "alice@ops", "h2"), kHistory));
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "h3"), kHistory));
    const std::string answer = toOperator("dev-1", "alice@ops", "h3");
    ASSERT_TRUE(alice.waitFor(answer, R"("type":"history")")) << bridge.log();
    EXPECT_NE(last(alice, answer).find(R"("source":"memory","stays":[{"start":")"),
              std::string::npos)
            << last(alice, answer);
    EXPECT_NE(last(alice, answer).find(R"("viewer":"operator alice@ops","path":"webrtc")"),
              std::string::npos)
            << last(alice, answer);
    for (const MqttProbe::Message& m : alice.messages()) {
        if (m.payload.find(R"("type":"history")") != std::string::npos) {
            EXPECT_EQ(m.topic, answer);
        }
    }
    for (const MqttProbe::Message& m : bob.messages()) {
        EXPECT_EQ(m.topic.rfind("rds/dev-1/", 0), std::string::npos) << "bob sees " << m.topic;
    }
}

// With a recordings folder the history is its index: the stay's recording, with its frames.
TEST_F(BrokerSessionTest, HistoryWithRecordingsIsTheirIndex) {
    Daemon daemon(mDir, {"--panel", "320x240"});
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();
    const std::string recordings = mDir.file("recordings");
    ASSERT_EQ(mkdir(recordings.c_str(), 0700), 0);
    std::vector<std::string> args = dialOut("dev-1");
    args.insert(args.end(), {"--record-dir", recordings});
    VncBridge bridge(mDir, daemon.socket(), args);
    ASSERT_TRUE(bridge.waitReady());
    MqttProbe alice(mBroker, "alice@ops");
    ASSERT_NO_FATAL_FAILURE(aliceSeesDevOneOnline(alice, bridge));
    ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", "watch"), kOpen));
    ASSERT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", "watch"), "offer")) << bridge.log();
    std::this_thread::sleep_for(1s);
    alice.send(toDevice("dev-1", "alice@ops", "watch"), kBye);
    // Asked again until the recording's line is in the index, within the answers' own rate.
    std::string answer;
    for (int i = 0; i < 10 && answer.find("\"file\"") == std::string::npos; ++i) {
        const std::string session = "h" + std::to_string(i);
        ASSERT_TRUE(alice.publish(toDevice("dev-1", "alice@ops", session), kHistory));
        ASSERT_TRUE(alice.waitFor(toOperator("dev-1", "alice@ops", session), "history"))
                << bridge.log();
        answer = last(alice, toOperator("dev-1", "alice@ops", session));
        std::this_thread::sleep_for(2500ms);
    }
    EXPECT_NE(answer.find(R"("source":"recordings","stays":[{"file":")"), std::string::npos)
            << answer << bridge.log();
    EXPECT_NE(answer.find(R"("viewer":"operator alice@ops","path":"webrtc")"), std::string::npos)
            << answer;
    EXPECT_NE(answer.find(R"("frames":)"), std::string::npos) << answer;
}

}  // namespace
}  // namespace rds::e2e
