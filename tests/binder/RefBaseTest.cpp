/*
 * Checks strong and weak counts by counting destructor runs: each test gives its objects the
 * address of its own atomic counter and compares the total once the references are gone, first in
 * one thread, then with four threads promoting while the owner lets go.
 */
#include <utils/RefBase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace android {
namespace {

class Counted : public virtual RefBase {
  public:
    explicit Counted(std::atomic<int>* destroyed) : mDestroyed(destroyed) {}
    ~Counted() override { ++*mDestroyed; }

  private:
    std::atomic<int>* mDestroyed;
};

TEST(RefBaseTest, LastStrongReferenceDestroysAndWeakPromotionFailsAfterwards) {
    std::atomic<int> destroyed{0};
    wp<Counted> weak;
    {
        sp<Counted> strong(new Counted(&destroyed));
        sp<Counted> second = strong;
        weak = strong;
        EXPECT_EQ(strong->getStrongCount(), 2);
        second.clear();
        EXPECT_EQ(destroyed, 0);
        sp<Counted> promoted = weak.promote();
        ASSERT_NE(promoted, nullptr);
        EXPECT_EQ(promoted.get(), strong.get());
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(weak.promote(), nullptr);
}

TEST(RefBaseTest, ConcurrentCopiesAndPromotionsDestroyExactlyOnce) {
    std::atomic<int> destroyed{0};
    for (int round = 0; round < 50; ++round) {
        sp<Counted> strong(new Counted(&destroyed));
        wp<Counted> weak = strong;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Captured by value, so each thread has its own weak reference and no strong one. A
            // promotion gives null once the object is gone, and copying a null sp is harmless.
            threads.emplace_back([weak] {
                for (int i = 0; i < 200; ++i) {
                    sp<Counted> held = weak.promote();
                    sp<Counted> copy = held;
                }
            });
        }
        strong.clear();
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(weak.promote(), nullptr);
    }
    // One object per round: a second destruction would push this above 50, a leak would leave it
    // below.
    EXPECT_EQ(destroyed, 50);
}

}  // namespace
}  // namespace android
