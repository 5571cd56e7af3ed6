// Which of a page's candidates reach the ICE agent: a repeat of a transport, address and port
// already given (whatever its type, foundation or priority, and however the address or the port
// is spelled) would abort libnice 0.1.21, and a page gets a bounded number.
#include "vnc/webrtc/RemoteCandidates.h"

#include <gtest/gtest.h>

namespace rds {
namespace {

using Take = RemoteCandidates::Take;

TEST(RemoteCandidatesTest, RepeatsOfAnAddressAreDropped) {
    const std::string first = "candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host";
    const struct {
        const char* candidate;
        Take expected;
    } cases[] = {
            {"candidate:1 1 udp 2122260223 192.0.2.7 50000 typ host", Take::kRepeated},
            // The race of an unmodified Chromium on an address without NAT, and a page giving
            // its relay address again as a host candidate.
            {"candidate:2 1 udp 1686052607 192.0.2.7 50000 typ srflx raddr 192.0.2.7 rport 50000",
             Take::kRepeated},
            {"candidate:3 1 UDP 41885439 192.0.2.7 50000 typ relay raddr 0.0.0.0 rport 0",
             Take::kRepeated},
            // Spellings that getaddrinfo and strtoul read as the same address and port.
            {"candidate:4 1 udp 1 192.0.2.07 050000 typ host", Take::kRepeated},
            {"candidate:5 1 udp 1 3221225991 50000 typ host", Take::kRepeated},
            {"candidate:6 1 udp 1 2001:db8::1 50000 typ host", Take::kNew},
            {"candidate:7 1 udp 1 2001:DB8:0:0::1 50000 typ host", Take::kRepeated},
            {"candidate:8 1 udp 1 c0ffee.local 50000 typ host", Take::kNew},
            {"candidate:9 1 udp 1 C0FFEE.local 50000 typ host", Take::kRepeated},
            // Another port, transport or component is another candidate.
            {"candidate:10 1 udp 2122260223 192.0.2.7 50001 typ host", Take::kNew},
            {"candidate:11 1 tcp 1518280447 192.0.2.7 50000 typ host tcptype passive", Take::kNew},
            {"candidate:12 2 udp 2122260223 192.0.2.7 50000 typ host", Take::kNew},
            // What the agent cannot parse is its to refuse, once.
            {"candidate:13 1 udp", Take::kNew},
            {"candidate:13 1 udp", Take::kRepeated},
    };
    RemoteCandidates seen;
    ASSERT_EQ(seen.take(first), Take::kNew);
    for (const auto& c : cases) EXPECT_EQ(seen.take(c.candidate), c.expected) << c.candidate;
}

TEST(RemoteCandidatesTest, APageGetsAtMostTheBound) {
    RemoteCandidates seen;
    for (size_t i = 0; i < RemoteCandidates::kMax; ++i) {
        const std::string c =
                "candidate:1 1 udp 1 192.0.2.7 " + std::to_string(40000 + i) + " typ host";
        ASSERT_EQ(seen.take(c), Take::kNew) << c;
    }
    EXPECT_EQ(seen.take("candidate:1 1 udp 1 192.0.2.8 1 typ host"), Take::kTooMany);
    // A repeat is still a repeat past the bound.
    EXPECT_EQ(seen.take("candidate:1 1 udp 1 192.0.2.7 40000 typ host"), Take::kRepeated);
}

}  // namespace
}  // namespace rds
