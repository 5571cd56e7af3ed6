// The strangers' budget and the wrong-password ban, on their own: the bridge's tests show them
// against real peers, these the edges of the counting.
#include "front/PeerLimits.h"

#include <gtest/gtest.h>

#include <thread>

namespace rds {
namespace {

using namespace std::chrono_literals;

PeerLimitSettings settings(int total, int perAddress, int maxFailures,
                           std::chrono::seconds ban = 600s) {
    PeerLimitSettings s;
    s.total = total;
    s.perAddress = perAddress;
    s.maxFailures = maxFailures;
    s.ban = ban;
    s.failureDelay = 10ms;
    return s;
}

TEST(PeerLimitsTest, EachAddressHasItsShareOfTheWhole) {
    PeerLimits limits(settings(5, 2, 0));
    EXPECT_TRUE(limits.enter("192.0.2.1"));
    EXPECT_TRUE(limits.enter("192.0.2.1"));
    EXPECT_FALSE(limits.enter("192.0.2.1")) << "past its share";
    EXPECT_TRUE(limits.enter("192.0.2.2"));
    EXPECT_TRUE(limits.enter("192.0.2.2"));
    EXPECT_TRUE(limits.enter("192.0.2.3"));
    EXPECT_FALSE(limits.enter("192.0.2.4")) << "past the whole";
    limits.leave("192.0.2.1");
    EXPECT_TRUE(limits.enter("192.0.2.4")) << "a place left is free for anyone";
    EXPECT_FALSE(limits.enter("192.0.2.1"));
    // Leaving for an address that holds nothing gives nobody more.
    limits.leave("198.51.100.9");
    EXPECT_FALSE(limits.enter("192.0.2.5"));
}

TEST(PeerLimitsTest, AnIpv6HostCountsAsItsSlash64) {
    EXPECT_EQ(PeerLimits::peerOf("192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(PeerLimits::peerOf("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
    EXPECT_EQ(PeerLimits::peerOf("::1"), "::/64");
    PeerLimits limits(settings(10, 2, 2));
    EXPECT_TRUE(limits.enter("2001:db8:1:2::1"));
    EXPECT_TRUE(limits.enter("2001:db8:1:2::2"));
    EXPECT_FALSE(limits.enter("2001:db8:1:2::3"));
    EXPECT_TRUE(limits.enter("2001:db8:1:3::1"));
    limits.failed("2001:db8:1:2::7");
    limits.failed("2001:db8:1:2::8");
    EXPECT_TRUE(limits.banned("2001:db8:1:2::9"));
    EXPECT_FALSE(limits.banned("2001:db8:1:3::1"));
}

TEST(PeerLimitsTest, TooManyWrongPasswordsBanTheAddressAlone) {
    PeerLimits limits(settings(10, 10, 3));
    EXPECT_EQ(limits.failed("192.0.2.1"), 10ms) << "each failure is answered late";
    limits.failed("192.0.2.1");
    EXPECT_FALSE(limits.banned("192.0.2.1"));
    limits.failed("192.0.2.1");
    EXPECT_TRUE(limits.banned("192.0.2.1"));
    EXPECT_FALSE(limits.banned("192.0.2.2"));
}

TEST(PeerLimitsTest, ARightPasswordForgetsTheFailures) {
    PeerLimits limits(settings(10, 10, 3));
    limits.failed("192.0.2.1");
    limits.failed("192.0.2.1");
    limits.succeeded("192.0.2.1");
    limits.failed("192.0.2.1");
    limits.failed("192.0.2.1");
    EXPECT_FALSE(limits.banned("192.0.2.1"));
}

TEST(PeerLimitsTest, TheBanEndsAndOldFailuresFallOutOfTheWindow) {
    PeerLimits limits(settings(10, 10, 2, 1s));
    limits.failed("192.0.2.1");
    limits.failed("192.0.2.1");
    ASSERT_TRUE(limits.banned("192.0.2.1"));
    limits.failed("192.0.2.2");
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(limits.banned("192.0.2.1"));
    // One failure past the window counts alone.
    limits.failed("192.0.2.2");
    EXPECT_FALSE(limits.banned("192.0.2.2"));
    limits.failed("192.0.2.2");
    EXPECT_TRUE(limits.banned("192.0.2.2"));
}

TEST(PeerLimitsTest, NoLimitOfFailuresNeverBans) {
    PeerLimits limits(settings(10, 10, 0));
    for (int i = 0; i < 100; ++i) limits.failed("192.0.2.1");
    EXPECT_FALSE(limits.banned("192.0.2.1"));
}

}  // namespace
}  // namespace rds
