// The session history an operator is sent: from the recordings' index, read from its end (the
// lines of what was removed left out, a line still being written too), or from the bridge's own
// bounded list; and never more than the bytes it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "vnc/record/StayHistory.h"

namespace rds {
namespace {

class StayHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/rds-stay-history.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }
    std::string index() const { return mDir + "/index.jsonl"; }
    static std::string stay(int n) {
        return R"({"file":"f)" + std::to_string(n) +
               R"(.mkv","start":"2026-12-25T17:30:12.345Z","viewer":"127.0.0.1","frames":)" +
               std::to_string(n) + "}";
    }
    std::string mDir;
};

TEST_F(StayHistoryTest, TheIndexNewestFirstWithoutRemovalsOrAPartLine) {
    std::ofstream(index()) << stay(1) << "\n"
                           << R"({"removed":"f1.mkv","at":"x","why":"--record-max-bytes"})"
                           << "\n"
                           << stay(2) << "\n"
                           << R"({"file":"f3.mkv","start)";
    EXPECT_EQ(StayHistory(index()).answer(4096),
              R"({"type":"history","source":"recordings","stays":[)" + stay(2) + "," + stay(1) +
                      R"(],"more":false})");
}

TEST_F(StayHistoryTest, AnswersFitTheirBoundAndSayThatThereIsMore) {
    {
        std::ofstream out(index());
        // Over the tail that is read: the oldest lines are never looked at.
        for (int i = 0; i < 2000; ++i) out << stay(i) << "\n";
    }
    const StayHistory history(index());
    for (size_t bound : {size_t(100), size_t(1000), size_t(8192), size_t(60 << 10)}) {
        SCOPED_TRACE(bound);
        const std::string a = history.answer(bound);
        EXPECT_LE(a.size(), bound);
        EXPECT_NE(a.find(R"(,"more":true})"), std::string::npos) << a;
        if (bound >= 1000) {
            EXPECT_NE(a.find(stay(1999) + ","), std::string::npos);
        }
    }
    EXPECT_EQ(history.answer(100).find("\"file\""), std::string::npos);
}

TEST_F(StayHistoryTest, WithoutAFolderTheRecentStaysAndWhoWatchesNow) {
    StayHistory history("");
    for (size_t i = 0; i < StayHistory::kMaxRecent + 5; ++i) {
        history.arrived("k" + std::to_string(i), {"10.0.0." + std::to_string(i), "vnc", "none"});
    }
    history.arrived("live", {"operator alice@ops", "webrtc", "password"});
    for (size_t i = 0; i < StayHistory::kMaxRecent + 5; ++i) history.left("k" + std::to_string(i));
    history.left("never-arrived");
    const std::vector<ViewerStay> watching = history.watching();
    ASSERT_EQ(watching.size(), 1u);
    EXPECT_EQ(watching[0].address, "operator alice@ops");
    const std::string a = history.answer(64 << 10);
    EXPECT_EQ(a.find(R"({"type":"history","source":"memory","stays":[{"start":")"), 0u) << a;
    EXPECT_NE(a.find(R"("viewer":"10.0.0.68","path":"vnc","auth":"none"})"), std::string::npos);
    // The oldest went to keep the bound.
    EXPECT_EQ(a.find(R"("viewer":"10.0.0.4")"), std::string::npos);
    EXPECT_NE(a.find(R"("viewer":"10.0.0.5")"), std::string::npos);
    EXPECT_EQ(a.find("alice"), std::string::npos);
    EXPECT_NE(a.find(R"(],"more":false})"), std::string::npos);
}

}  // namespace
}  // namespace rds
