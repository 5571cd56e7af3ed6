#include "vnc/webrtc/RemoteCandidates.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace rds {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The address as the agent reads it: getaddrinfo takes "10.0.0.01" or "167772161" for
// 10.0.0.1, and IPv6 has many spellings. A name (an mDNS one) stays as it is, in lower case.
std::string canonicalAddress(const std::string& address) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return lower(address);
    }
    char text[NI_MAXHOST];
    const bool named = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                                   NI_NUMERICHOST) == 0;
    freeaddrinfo(found);
    return named ? text : lower(address);
}

// A number as the agent reads it, "0080" as 80; other text as it is.
std::string canonicalNumber(const std::string& number) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(number.c_str(), &end, 10);
    return end != number.c_str() && *end == '\0' ? std::to_string(value) : number;
}

}  // namespace

RemoteCandidates::Take RemoteCandidates::take(const std::string& candidate) {
    // "candidate:FOUNDATION COMPONENT TRANSPORT PRIORITY ADDRESS PORT typ TYPE ...": what ICE
    // tells candidates apart by is the component, the transport, the address and the port.
    std::istringstream fields(candidate);
    std::vector<std::string> words;
    std::string word;
    while (words.size() < 6 && fields >> word) words.push_back(word);
    // One the agent cannot parse is its to refuse; it still counts.
    const std::string key = words.size() == 6 ? canonicalNumber(words[1]) + ' ' + lower(words[2]) +
                                                        ' ' + canonicalAddress(words[4]) + ' ' +
                                                        canonicalNumber(words[5])
                                              : candidate;
    if (mSeen.count(key) != 0) return Take::kRepeated;
    if (mSeen.size() >= kMax) return Take::kTooMany;
    mSeen.insert(key);
    return Take::kNew;
}

}  // namespace rds
