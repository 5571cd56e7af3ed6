/*
 * Builds the device's topics and takes incoming ones apart again. The filter and the parser share
 * the same prefix and ending, so a topic matched by sessionsFilter splits in parseToDeviceTopic
 * unless a part breaks the rules of validPart.
 */
#include "vnc/broker/BrokerTopics.h"

#include <algorithm>

namespace rds {

namespace {

constexpr const char* kRoot = "rds/";
constexpr size_t kMaxPart = 64;

// Accepts the bytes 0x21 to 0x7e without the wildcards and the separator. Bytes above that fail
// whether char is signed or not.
bool validPart(const std::string& part) {
    return !part.empty() && part.size() <= kMaxPart &&
           std::all_of(part.begin(), part.end(), [](char c) {
               return c > ' ' && c < 0x7f && c != '+' && c != '#' && c != '/';
           });
}

}  // namespace

bool validDeviceId(const std::string& id) {
    return !id.empty() && id.size() <= kMaxDeviceId &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}

std::string presenceTopic(const std::string& device) {
    return kRoot + device + "/presence";
}

std::string sessionsFilter(const std::string& device) {
    return kRoot + device + "/session/+/+/to-device";
}

std::string toOperatorTopic(const std::string& device, const std::string& op,
                            const std::string& session) {
    return kRoot + device + "/session/" + op + "/" + session + "/to-operator";
}

bool parseToDeviceTopic(const std::string& device, const std::string& topic, std::string* op,
                        std::string* session) {
    const std::string head = kRoot + device + "/session/";
    const std::string tail = "/to-device";
    // The middle must hold at least one character, so prefix and ending cannot overlap.
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string middle = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    // For device d1, rds/d1/session/op1/s1/to-device leaves op1/s1. An extra level, as in
    // op1/s1/x, stays in the session and validPart refuses its slash.
    const size_t slash = middle.find('/');
    if (slash == std::string::npos) return false;
    *op = middle.substr(0, slash);
    *session = middle.substr(slash + 1);
    return validPart(*op) && validPart(*session);
}

}  // namespace rds
