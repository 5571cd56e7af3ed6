// What rdsvnc refuses to dial out with: a broker URL it cannot reach safely (a password in the
// clear beyond loopback, a WebSocket URL libmosquitto cannot open), a device id that would be a
// wildcard, a level separator or an operator's name in the broker's topics, a password file that
// is not a small regular file; and how the topics of a session are told apart from others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "vnc/VncOptions.h"
#include "vnc/broker/BrokerTopics.h"

namespace rds {
namespace {

// Gives each test a directory of its own with two password files, one with a password and one
// whose first line is empty, and runs the argument parser on lists that are mostly built by
// dialOut(). The tests then read the parsed fields or the error text.
class BrokerCommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/rds-broker-options-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        // The CR and the second line are there to be dropped: the password taken from this file
        // must be the 13 characters of device-secret.
        std::ofstream(secret()) << "device-secret\r\nignored\n";
        std::ofstream(mDir + "/empty") << "\n";
    }
    // rmdir removes a directory only when it is empty, so a file added in SetUp must be unlinked
    // here as well.
    void TearDown() override {
        unlink(secret().c_str());
        unlink((mDir + "/empty").c_str());
        rmdir(mDir.c_str());
    }
    std::string secret() const { return mDir + "/secret"; }
    // args is a copy, so the program's name can go in front, as in argv, without changing the
    // caller's case.
    VncCommandLine parse(std::vector<std::string> args) {
        args.insert(args.begin(), "rdsvnc");
        return parseVncArguments(args, mDir);
    }
    // A full set of dial-out options, so that a case refused through it is refused for the URL or
    // the id it puts in.
    std::vector<std::string> dialOut(const std::string& url, const std::string& id = "dev-1") {
        return {"--webrtc", "--broker", url, "--device-id", id, "--broker-password-file", secret()};
    }
    std::string mDir;
};

TEST_F(BrokerCommandLineTest, TakesABrokerItCanReachSafely) {
    struct Case {
        std::string url;
        std::string host;
        int port;
        bool tls;
    };
    const Case cases[] = {
            {"mqtts://broker.example.net", "broker.example.net", 8883, true},
            {"mqtts://broker.example.net:9883/", "broker.example.net", 9883, true},
            {"mqtts://192.0.2.7:8883", "192.0.2.7", 8883, true},
            {"mqtts://[2001:db8::7]:8883", "2001:db8::7", 8883, true},
            {"mqtts://[2001:db8::7]", "2001:db8::7", 8883, true},
            {"mqtt://127.0.0.1", "127.0.0.1", 1883, false},
            {"mqtt://[::1]:1999", "::1", 1999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const VncCommandLine parsed = parse(dialOut(c.url));
        // An ASSERT, so that a refused URL stops the test with the parser's error and the fields
        // below are checked only after a successful parse.
        ASSERT_EQ(parsed.outcome, OptionParser::Outcome::kRun) << parsed.error;
        EXPECT_EQ(parsed.bridge.broker.host, c.host);
        EXPECT_EQ(parsed.bridge.broker.port, c.port);
        EXPECT_EQ(parsed.bridge.broker.tls, c.tls);
        // The first line only, without its CR.
        EXPECT_EQ(parsed.bridge.broker.password, "device-secret");
    }
}

TEST_F(BrokerCommandLineTest, RefusesWhatCannotBeServedSafely) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string s = secret();
    // Ports 0 and 65536 lie just outside the valid 1 to 65535. The cases written out in full leave
    // out, add or swap an option, which dialOut() cannot do. /dev/zero opens like a file but never
    // ends, so it has to be refused for its type and not for its contents.
    const Case cases[] = {
            {dialOut("mqtt://192.0.2.7"), "in the clear"},
            {dialOut("mqtt://localhost"), "in the clear"},  // a name may resolve anywhere
            {dialOut("ws://192.0.2.7:8884/"), "no WebSocket client"},
            {dialOut("mqtts://"), "give mqtts://HOST[:PORT]"},
            {dialOut("mqtts://192.0.2.7:"), "give mqtts://HOST[:PORT]"},
            {dialOut("mqtts://192.0.2.7:0"), "give mqtts://HOST[:PORT]"},
            {dialOut("mqtts://192.0.2.7:65536"), "give mqtts://HOST[:PORT]"},
            {dialOut("mqtts://user@192.0.2.7"), "give mqtts://HOST[:PORT]"},
            {dialOut("mqtts://192.0.2.7/rds"), "give mqtts://HOST[:PORT]"},
            {dialOut("mqtts://[2001:db8::7"), "give mqtts://HOST[:PORT]"},
            {dialOut("mqtts://192.0.2.7", "dev+1"), "--device-id"},
            {dialOut("mqtts://192.0.2.7", "dev#"), "--device-id"},
            {dialOut("mqtts://192.0.2.7", "fleet/dev-1"), "--device-id"},
            {dialOut("mqtts://192.0.2.7", "alice@ops"), "--device-id"},
            {dialOut("mqtts://192.0.2.7", "dev 1"), "--device-id"},
            {dialOut("mqtts://192.0.2.7", "d\xc3\xa9v"), "--device-id"},
            {dialOut("mqtts://192.0.2.7", std::string(65, 'd')), "--device-id"},
            {{"--webrtc", "--broker", "mqtts://192.0.2.7", "--device-id", "dev-1"},
             "come together"},
            {{"--webrtc", "--device-id", "dev-1", "--broker-password-file", s}, "come together"},
            {{"--broker", "mqtts://192.0.2.7", "--device-id", "dev-1", "--broker-password-file", s},
             "give --webrtc too"},
            {{"--webrtc", "--broker", "mqtts://192.0.2.7", "--device-id", "dev-1",
              "--broker-password-file", mDir + "/empty"},
             "it must hold the password"},
            {{"--webrtc", "--broker", "mqtts://192.0.2.7", "--device-id", "dev-1",
              "--broker-password-file", "/dev/zero"},
             "it is a character device"},
            {{"--webrtc", "--broker", "mqtt://127.0.0.1", "--device-id", "dev-1",
              "--broker-password-file", s, "--broker-ca", s},
             "--broker-ca is for mqtts://"},
            {{"--broker-keepalive", "4"}, "--broker-keepalive"},
            {{"--broker-keepalive", "3601"}, "--broker-keepalive"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const VncCommandLine parsed = parse(c.args);
        EXPECT_EQ(parsed.outcome, OptionParser::Outcome::kError);
        // The outcome alone would also pass a case refused for the wrong reason, so the error must
        // contain the words in says.
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
    }
}

TEST(BrokerTopicsTest, TellsASessionsTopicFromAnyOther) {
    struct Case {
        std::string topic;
        const char* op;  // nullptr: not one of dev-1's sessions
        const char* session;
    };
    // rds/dev-10 begins with rds/dev-1, so a plain prefix test would take another device's topic.
    // One case lacks the session level and one, a/b, has a level too many.
    const Case cases[] = {
            {"rds/dev-1/session/alice@ops/4f2a/to-device", "alice@ops", "4f2a"},
            {"rds/dev-1/session/alice@ops/4f2a/to-operator", nullptr, nullptr},
            {"rds/dev-10/session/alice@ops/4f2a/to-device", nullptr, nullptr},
            {"rds/dev-1/session/alice@ops/to-device", nullptr, nullptr},
            {"rds/dev-1/session/alice@ops/a/b/to-device", nullptr, nullptr},
            {"rds/dev-1/session//4f2a/to-device", nullptr, nullptr},
            {"rds/dev-1/session/alice ops/4f2a/to-device", nullptr, nullptr},
            {"rds/dev-1/session/alice@ops/" + std::string(65, 's') + "/to-device", nullptr,
             nullptr},
            {"rds/dev-1/presence", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        std::string op, session;
        const bool parsed = parseToDeviceTopic("dev-1", c.topic, &op, &session);
        EXPECT_EQ(parsed, c.op != nullptr);
        if (parsed) {
            EXPECT_EQ(op, c.op);
            EXPECT_EQ(session, c.session);
        }
    }
    // Each + matches exactly one level, even an empty one, so this filter also matches the topics
    // above with an empty operator or a space in it; parseToDeviceTopic has to refuse those
    // itself.
    EXPECT_EQ(sessionsFilter("dev-1"), "rds/dev-1/session/+/+/to-device");
    EXPECT_EQ(toOperatorTopic("dev-1", "alice@ops", "4f2a"),
              "rds/dev-1/session/alice@ops/4f2a/to-operator");
}

}  // namespace
}  // namespace rds
