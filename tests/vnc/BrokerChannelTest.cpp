// A broker session's channel between the link's thread, which delivers what the broker sends,
// and the peer's, which reads it: what ends a session (its bye, its silence, a flood, a message
// too big, pings too fast), what it passes on, and that a closed session is forgotten.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>
#include <vector>

#include "vnc/broker/BrokerChannel.h"

namespace rds {
namespace {

using namespace std::chrono_literals;
using Read = SignalingChannel::Read;

const std::string kPing = R"({"type":"ping"})";
const std::string kBye = R"({"type":"bye"})";
const std::string kAnswer = R"({"type":"answer","sdp":"v=0"})";

struct Sent {
    std::vector<std::string> topics;
    std::vector<std::string> payloads;
};

BrokerChannel makeChannel(Sent* sent, std::chrono::milliseconds quiet = BrokerChannel::kQuiet) {
    return BrokerChannel(
            "operator alice@ops", "rds/dev-1/session/alice@ops/s/to-operator",
            [sent](const std::string& topic, const std::string& payload) {
                sent->topics.push_back(topic);
                sent->payloads.push_back(payload);
                return true;
            },
            quiet);
}

void deliver(BrokerChannel& c, const std::string& m) {
    ASSERT_TRUE(c.inbox()->deliver(m.data(), m.size()));
}

TEST(BrokerChannelTest, EndsOnWhatTheOperatorSends) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        Read read;
        const char* error;  // with kError
        size_t passed;      // messages handed to the peer
    };
    const std::vector<Case> cases = {
            {"an answer and pings", {kAnswer, kPing, kPing, kAnswer}, Read::kMessages, "", 2},
            {"a bye after an answer", {kAnswer, kBye, kAnswer}, Read::kClosed, "", 1},
            {"pings faster than one a second", std::vector<std::string>(6, kPing), Read::kError,
             "pings faster than the limit", 0},
            {"a ping spelled otherwise is the peer's to judge",
             {R"({ "type": "ping" })"},
             Read::kMessages,
             "",
             1},
            {"more than it queues",
             std::vector<std::string>(BrokerChannel::kMaxQueued + 1, kAnswer), Read::kError,
             "messages faster than the bridge takes them", 0},
            {"more bytes than it queues", std::vector<std::string>(5, std::string(60 * 1024, 'x')),
             Read::kError, "messages faster than the bridge takes them", 0},
            {"one message too big",
             {std::string(BrokerChannel::kMaxMessage + 1, 'x')},
             Read::kError,
             "a message of more than 65536 bytes",
             0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sent sent;
        BrokerChannel channel = makeChannel(&sent);
        std::string error;
        ASSERT_TRUE(channel.open(&error)) << error;
        for (const std::string& m : c.messages) deliver(channel, m);
        pollfd p = {channel.fd(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 1) << "the peer's thread is woken";
        std::vector<std::string> messages;
        EXPECT_EQ(channel.receive(&messages, &error), c.read);
        if (c.read == Read::kError) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(messages.size(), c.passed);
        size_t bytes = 0;
        for (const std::string& m : c.messages) bytes += m.size();
        EXPECT_EQ(channel.bytesReceived(), bytes);
    }
}

TEST(BrokerChannelTest, EndsASessionThatFallsSilentAndNotOneThatPings) {
    Sent sent;
    // Pings well inside the quiet time, so that a stalled test machine does not end it early.
    BrokerChannel channel = makeChannel(&sent, 1000ms);
    std::vector<std::string> messages;
    std::string error;
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(200ms);
        deliver(channel, kPing);
        ASSERT_EQ(channel.receive(&messages, &error), Read::kMessages) << "ping " << i;
    }
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(channel.receive(&messages, &error), Read::kClosed);
    EXPECT_TRUE(messages.empty());
}

TEST(BrokerChannelTest, RepliesOnItsTopicUntilClosedAndIsThenForgotten) {
    Sent sent;
    BrokerChannel channel = makeChannel(&sent);
    EXPECT_TRUE(channel.send(R"({"type":"hello","auth":"none"})"));
    ASSERT_EQ(sent.topics.size(), 1u);
    EXPECT_EQ(sent.topics[0], "rds/dev-1/session/alice@ops/s/to-operator");
    channel.close();
    channel.close();
    EXPECT_FALSE(channel.send(R"({"type":"offer"})"));
    EXPECT_EQ(sent.topics.size(), 1u);
    // The link drops a closed session's inbox at its next message.
    EXPECT_FALSE(channel.inbox()->deliver(kAnswer.data(), kAnswer.size()));
    EXPECT_TRUE(channel.inbox()->closed());
}

}  // namespace
}  // namespace rds
