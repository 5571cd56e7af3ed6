// What a broker's messages reach in the bridge before a peer's JSON: the split of a session's
// topic, and the session's channel (its own messages, its caps), with the broker URL's parser
// on the same text. The input: a topic, a newline, then payloads separated by NUL bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "vnc/broker/BrokerChannel.h"
#include "vnc/broker/BrokerCommandLine.h"
#include "vnc/broker/BrokerTopics.h"

namespace {

// A level as the channel's topics may have it: what the ACL can grant, nothing of another level.
bool fitsALevel(const std::string& part) {
    return !part.empty() && part.size() <= 64 && part.find_first_of("/+#") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rds::fuzz::writeSeedsIfAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string topic = input.substr(0, newline);

    std::string op, session;
    if (rds::parseToDeviceTopic("dev-1", topic, &op, &session) &&
        (!fitsALevel(op) || !fitsALevel(session))) {
        std::abort();
    }
    rds::BrokerOptions options;
    std::string error;
    if (rds::parseBrokerUrl(topic, &options, &error) &&
        (options.host.empty() || options.port < 1 || options.port > 65535)) {
        std::abort();
    }

    rds::BrokerChannel channel("operator fuzz", "rds/dev-1/session/fuzz/s/to-operator",
                               [](const std::string&, const std::string&) { return true; });
    size_t delivered = 0;
    if (newline != std::string::npos) {
        size_t at = newline + 1;
        while (at <= input.size()) {
            const size_t end = std::min(input.find('\0', at), input.size());
            channel.inbox()->deliver(input.data() + at, end - at);
            delivered += end - at;
            at = end + 1;
        }
    }
    // Counted up to the first fault, after which the session is over.
    if (channel.bytesReceived() > delivered) std::abort();
    std::vector<std::string> messages;
    const rds::SignalingChannel::Read r = channel.receive(&messages, &error);
    for (const std::string& m : messages) {
        if (m == R"({"type":"ping"})" || m.size() > rds::BrokerChannel::kMaxMessage) std::abort();
    }
    if (r == rds::SignalingChannel::Read::kError && error.empty()) std::abort();
    return 0;
}

namespace rds::fuzz {

// A session's topic with its open, a flood, a ping and a bye; topics of other devices and levels.
std::vector<std::vector<uint8_t>> seeds() {
    using namespace std::string_literals;
    const std::vector<std::string> texts = {
            "rds/dev-1/session/alice@ops/4f2a/to-device\n{\"type\":\"open\"}\0"
            "{\"type\":\"ping\"}\0{\"type\":\"bye\"}"s,
            "rds/dev-1/session/alice@ops/a/b/to-device\n{}",
            "rds/dev-10/session/alice@ops/4f2a/to-device\n",
            "mqtts://[2001:db8::7]:8883\n",
            "mqtts://[2001:db8::7\n",
    };
    std::vector<std::vector<uint8_t>> out;
    for (const std::string& t : texts) out.emplace_back(t.begin(), t.end());
    return out;
}

}  // namespace rds::fuzz
