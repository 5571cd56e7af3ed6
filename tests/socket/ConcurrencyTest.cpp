// Many real client processes at once, each with several threads, their calls mixed with calls
// that the serving thread makes back into the client while it waits.
#include "SocketFixture.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace android::test {
namespace {

class ConcurrencyTest : public SocketFixture {};

TEST_F(ConcurrencyTest, EightPeersOfAThousandCallsEachWithCallbacks) {
    constexpr int kPeers = 8;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < kPeers; ++i) {
        // Four threads of 250 calls; every other peer also runs a pool, so that callbacks and
        // replies meet waiting threads in one case and pool threads in the other.
        peers.push_back(std::make_unique<Peer>(
                "hammer", std::vector<std::string>{mPath, "4", "250", i % 2 == 0 ? "0" : "1"}));
    }
    // One deadline for all of them: a deadlock fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; i < kPeers; ++i) {
        SCOPED_TRACE("peer " + std::to_string(i));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        std::string line;
        ASSERT_TRUE(peers[size_t(i)]->readLine(&line, int(std::max<int64_t>(left.count(), 0))))
                << "no answer in time: deadlock?";
        EXPECT_EQ("done good=1000 bad=0", line);
        EXPECT_EQ(0, peers[size_t(i)]->wait());
    }
}

}  // namespace
}  // namespace android::test
