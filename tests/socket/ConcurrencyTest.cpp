// Many real client processes at once, each with several threads, their calls mixed with calls
// that the serving thread makes back into the client while it waits.
#include "SocketFixture.h"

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
    for (int i = 0; i < kPeers; ++i) {
        SCOPED_TRACE("peer " + std::to_string(i));
        std::string line;
        EXPECT_TRUE(peers[size_t(i)]->readLine(&line, 120000)) << "no answer: deadlock?";
        EXPECT_EQ("done good=1000 bad=0", line);
        EXPECT_EQ(0, peers[size_t(i)]->wait());
    }
}

}  // namespace
}  // namespace android::test
