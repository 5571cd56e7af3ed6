// The strangers' places, their eviction and the wrong-password ban, on their own: the bridge's
// tests show them against real peers, these the edges of the counting.
#include "front/Admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace rds {
namespace {

using namespace std::chrono_literals;
using Clock = Admission::Clock;
using Verdict = Admission::Verdict;

PeerLimitSettings settings(int total, int perAddress, int maxFailures,
                           std::chrono::seconds ban = 600s, int perNetwork = 1000) {
    PeerLimitSettings s;
    s.total = total;
    s.perAddress = perAddress;
    s.perNetwork = perNetwork;
    s.maxFailures = maxFailures;
    s.ban = ban;
    s.failureDelay = 10ms;
    return s;
}

// A wrong guess, as the bridge makes it.
Verdict wrong(Admission& a, const std::string& address) {
    std::chrono::milliseconds delay;
    return a.guess(address, false, &delay);
}

Verdict right(Admission& a, const std::string& address) {
    std::chrono::milliseconds delay;
    return a.guess(address, true, &delay);
}

// Strangers numbered in their order of arrival, and those of them that were evicted.
class Crowd {
  public:
    explicit Crowd(const PeerLimitSettings& s)
        : admission(s, [this](Admission::Ticket t) { mEvicted.push_back(mIndex.at(t)); }) {}
    // The index of the new stranger, or -1 when refused.
    int enter(const std::string& address, Clock::time_point at) {
        const Admission::Ticket t = admission.enter(address, at);
        if (t == 0) return -1;
        mIndex[t] = int(mTickets.size());
        mTickets.push_back(t);
        return int(mTickets.size()) - 1;
    }
    Admission::Ticket ticket(int index) const { return mTickets[size_t(index)]; }
    const std::vector<int>& evicted() const { return mEvicted; }

    Admission admission;

  private:
    std::map<Admission::Ticket, int> mIndex;
    std::vector<Admission::Ticket> mTickets;
    std::vector<int> mEvicted;
};

Admission alone(const PeerLimitSettings& s) {
    return Admission(s, [](Admission::Ticket) {});
}

TEST(AdmissionTest, EachAddressAndNetworkHasItsShare) {
    Crowd crowd(settings(100, 2, 0, 600s, 3));
    Admission& a = crowd.admission;
    const Clock::time_point t0 = Clock::now();
    EXPECT_GE(crowd.enter("192.0.2.1", t0), 0);
    EXPECT_GE(crowd.enter("192.0.2.1", t0), 0);
    EXPECT_EQ(crowd.enter("192.0.2.1", t0), -1) << "past its address's share";
    EXPECT_GE(crowd.enter("192.0.2.2", t0), 0);
    EXPECT_EQ(crowd.enter("192.0.2.3", t0), -1) << "past its /24's share";
    EXPECT_GE(crowd.enter("192.0.3.1", t0), 0) << "another /24";
    a.leave(crowd.ticket(0));
    a.leave(crowd.ticket(0));
    EXPECT_GE(crowd.enter("192.0.2.3", t0), 0) << "a place left is free, once";
    EXPECT_EQ(crowd.enter("192.0.2.4", t0), -1);
    EXPECT_TRUE(crowd.evicted().empty());
}

TEST(AdmissionTest, SourcesAndNetworksOfEachFamily) {
    const struct {
        const char* host;
        const char* source;
        const char* network;
    } kCases[] = {
            {"192.0.2.77", "192.0.2.77", "192.0.2.0/24"},
            {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64", "2001:db8:1::/48"},
            {"::1", "::/64", "::/48"},
            {"operator alice@ops", "operator alice@ops", "operator alice@ops"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Admission::sourceOf(c.host), c.source) << c.host;
        EXPECT_EQ(Admission::networkOf(c.host), c.network) << c.host;
    }
    Crowd crowd(settings(10, 2, 2));
    Admission& a = crowd.admission;
    const Clock::time_point t0 = Clock::now();
    EXPECT_GE(crowd.enter("2001:db8:1:2::1", t0), 0);
    EXPECT_GE(crowd.enter("2001:db8:1:2::2", t0), 0);
    EXPECT_EQ(crowd.enter("2001:db8:1:2::3", t0), -1) << "one /64 is one source";
    EXPECT_GE(crowd.enter("2001:db8:1:3::1", t0), 0);
    wrong(a, "2001:db8:1:2::7");
    wrong(a, "2001:db8:1:2::8");
    EXPECT_TRUE(a.banned("2001:db8:1:2::9"));
    EXPECT_FALSE(a.banned("2001:db8:1:3::1"));
}

// A full house: a newcomer from a quiet network takes the place of the stranger that has gone
// longest without progress in the most crowded network; one from that network is refused.
TEST(AdmissionTest, AFullHouseEndsTheCrowdsIdlestForANewcomer) {
    Crowd crowd(settings(6, 10, 0));
    Admission& a = crowd.admission;
    const Clock::time_point t0 = Clock::now();
    // Four from one /24 (two addresses), two from another.
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(crowd.enter(i < 2 ? "10.0.1.1" : "10.0.1.2", t0 + i * 1s), 0);
    ASSERT_GE(crowd.enter("10.0.2.1", t0), 0);
    ASSERT_GE(crowd.enter("10.0.2.1", t0), 0);
    a.progressed(crowd.ticket(0), t0 + 10s);  // the oldest has made progress since

    EXPECT_EQ(crowd.enter("10.0.1.3", t0 + 20s), -1) << "from the crowded network itself";
    EXPECT_TRUE(crowd.evicted().empty());

    EXPECT_EQ(crowd.enter("192.0.2.1", t0 + 20s), 6);
    ASSERT_EQ(crowd.evicted(), std::vector<int>{1}) << "the crowd's idlest";
    // Its owner gives the place back later: harmless, and it frees nothing more.
    a.leave(crowd.ticket(1));
    EXPECT_EQ(crowd.enter("192.0.2.2", t0 + 21s), 7);
    EXPECT_EQ(crowd.evicted(), (std::vector<int>{1, 2}));
    // Three and three now: ties go to the idlest of either.
    EXPECT_EQ(crowd.enter("198.51.100.1", t0 + 22s), 8);
    EXPECT_EQ(crowd.evicted(), (std::vector<int>{1, 2, 4}));
}

// The viewer with the password, alone in its network, is never the one to go, however many
// the flood's addresses and however often they come back.
TEST(AdmissionTest, AFloodFromManyNetworksOnlyEndsItsOwn) {
    Crowd crowd(settings(64, 8, 0, 600s, 16));
    Clock::time_point t = Clock::now();
    const int viewer = crowd.enter("203.0.113.5", t);
    ASSERT_GE(viewer, 0);
    for (int round = 0; round < 20; ++round) {
        for (int n = 0; n < 24; ++n) {
            t += 1ms;
            crowd.enter("10.0." + std::to_string(n) + "." + std::to_string(round % 4), t);
        }
    }
    EXPECT_GT(crowd.evicted().size(), 100u);
    for (int e : crowd.evicted()) ASSERT_NE(e, viewer);
}

// Strangers that leave, twice sometimes, while newcomers evict them from a full house: every
// place is given back once, whichever comes first.
TEST(AdmissionTest, EvictionsRaceTheirStrangersOwnEnd) {
    std::atomic<int> evictions{0};
    Admission a(settings(8, 8, 0), [&](Admission::Ticket) { ++evictions; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            std::vector<Admission::Ticket> mine;
            for (int n = 0; n < 2000; ++n) {
                const Admission::Ticket t = a.enter("10.0." + std::to_string(i) + ".1");
                if (t != 0) mine.push_back(t);
                if (mine.size() > 3) {
                    a.leave(mine.front());
                    if (n % 2 == 0) a.leave(mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (Admission::Ticket t : mine) a.leave(t);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_GT(evictions, 0) << "the house was never full";
    const int before = evictions;
    for (int i = 0; i < 8; ++i) EXPECT_NE(a.enter("192.0.2.1"), 0u);
    EXPECT_EQ(evictions, before) << "a place was lost";
}

TEST(AdmissionTest, TooManyWrongPasswordsBanTheAddressAlone) {
    Admission a = alone(settings(10, 10, 3));
    std::chrono::milliseconds delay{};
    EXPECT_EQ(a.guess("192.0.2.1", false, &delay), Verdict::kWrong);
    EXPECT_EQ(delay, 10ms) << "each failure is answered late";
    wrong(a, "192.0.2.1");
    EXPECT_FALSE(a.banned("192.0.2.1"));
    wrong(a, "192.0.2.1");
    EXPECT_TRUE(a.banned("192.0.2.1"));
    EXPECT_FALSE(a.banned("192.0.2.2"));
    EXPECT_EQ(right(a, "192.0.2.2"), Verdict::kAccepted);
}

// Guesses from connections that all had their challenge before the ban: past maxFailures each
// is refused unjudged, the right one too.
TEST(AdmissionTest, GuessesInParallelAreJudgedOnlyUpToTheLimit) {
    Admission a = alone(settings(100, 100, 5));
    std::atomic<int> judged{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&] {
            if (wrong(a, "192.0.2.1") != Verdict::kBanned) ++judged;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(judged, 5);
    EXPECT_EQ(right(a, "192.0.2.1"), Verdict::kBanned);
}

TEST(AdmissionTest, ARightPasswordForgetsTheFailures) {
    Admission a = alone(settings(10, 10, 3));
    wrong(a, "192.0.2.1");
    wrong(a, "192.0.2.1");
    EXPECT_EQ(right(a, "192.0.2.1"), Verdict::kAccepted);
    wrong(a, "192.0.2.1");
    wrong(a, "192.0.2.1");
    EXPECT_FALSE(a.banned("192.0.2.1"));
}

TEST(AdmissionTest, TheBanEndsAndOldFailuresFallOutOfTheWindow) {
    Admission a = alone(settings(10, 10, 2, 1s));
    wrong(a, "192.0.2.1");
    wrong(a, "192.0.2.1");
    ASSERT_TRUE(a.banned("192.0.2.1"));
    wrong(a, "192.0.2.2");
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(a.banned("192.0.2.1"));
    // One failure past the window counts alone.
    wrong(a, "192.0.2.2");
    EXPECT_FALSE(a.banned("192.0.2.2"));
    wrong(a, "192.0.2.2");
    EXPECT_TRUE(a.banned("192.0.2.2"));
}

TEST(AdmissionTest, NoLimitOfFailuresNeverBans) {
    Admission a = alone(settings(10, 10, 0));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(wrong(a, "192.0.2.1"), Verdict::kWrong);
    EXPECT_FALSE(a.banned("192.0.2.1"));
    EXPECT_EQ(right(a, "192.0.2.1"), Verdict::kAccepted);
}

}  // namespace
}  // namespace rds
