// Many caller processes racing starts, captures, listeners and stops on their own binder threads.
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "SessionTest.h"

namespace android::test {

namespace {

// Six threads, each acting as a client with its own uid, make random start, capture, listener and
// stop calls at the same time. A shared atomic holds the uid that should own the session: a
// winning start claims it, captures and listeners that succeed are checked against it, and the
// owner gives it up before stopping. After the join a leftover session is stopped, and the
// counters are compared with the captured log lines.
const std::string kAlreadyRunning =
        "RemoteDesktopService::startRemoteScreen - RemoteDeskop is already running...Only one "
        "session allowed....Another Session can not be started....";
const std::string kStopEnd = "RemoteDesktopService::stopRemoteScreen-end";

constexpr int kProcesses = 6;
constexpr int kRoundsPerProcess = 100;

using ConcurrencyTest = SessionTest;

TEST_F(ConcurrencyTest, RacingCallersRunAtMostOneSession) {
    LogCapture quiet(false);
    fb->setPresent(framebuffer565());
    std::vector<Client> clients;
    for (int i = 0; i < kProcesses; ++i) {
        // The uids run from 10100 to 10105, one per thread, so a uid found in owner points to
        // exactly one thread.
        clients.push_back(connect(kSimulatedPids + 5100 + i, uid_t(10100 + i)));
    }

    // The uid of whichever caller believes it owns the session: a second start that wins while
    // the first owner has not stopped finds it taken.
    std::atomic<int32_t> owner{-1};
    std::atomic<int> starts{0};
    std::atomic<int> wins{0};
    std::atomic<int> ownedStops{0};

    auto race = [&](const Client& client, unsigned seed) {
        const int32_t uid = int32_t(client.uid());
        std::mt19937 random(seed);
        for (int round = 0; round < kRoundsPerProcess; ++round) {
            switch (random() % 4) {
                case 0: {
                    InternalConfig config;
                    config.preferFB0 = random() % 2;
                    int w, h, bpp, format, fd = -1;
                    FDType type;
                    PixelFormatDetail detail;
                    ++starts;
                    if (client.service->startRemoteScreen(0, 0, SCREEN_FORMAT_UNKNOWN, config, &w,
                                                          &h, &bpp, &format, detail, &fd, &type)) {
                        ++wins;
                        // Closes the winner's descriptor when the case ends; otherwise the won
                        // starts would pile up open descriptors during the run.
                        const base::unique_fd frame(fd);
                        int32_t none = -1;
                        // On failure the exchange writes the current owner into none, which is
                        // what the message prints.
                        EXPECT_TRUE(owner.compare_exchange_strong(none, uid))
                                << "a second session for " << uid << " while " << none
                                << " owns one";
                    }
                    break;
                }
                case 1: {
                    Region region(Rect(0, 0, 16, 16));
                    const bool captured = client.service->captureScreen(region);
                    if (captured) {
                        // Only this thread clears its own uid from owner, so a capture that
                        // succeeded must still find it there.
                        EXPECT_EQ(owner.load(), uid) << "only the owner captures";
                    }
                    break;
                }
                case 2: {
                    sp<IRemoteDesktopClient> listener(new TestListener);
                    const bool set = client.service->setRemoteScreenListener(listener);
                    if (set) {
                        EXPECT_EQ(owner.load(), uid) << "only the owner sets a listener";
                    }
                    break;
                }
                case 3:
                    if (owner.load() == uid) {
                        // Given up before the stop: no start can win until the stop is done.
                        owner = -1;
                        ++ownedStops;
                    }
                    // A caller that owns nothing sends the stop too. If that ended someone else's
                    // session, the next winning start would fail the exchange above.
                    client.service->stopRemoteScreen();
                    break;
            }
            expectInvariants();
        }
    };

    std::vector<std::thread> threads;
    // Fixed seeds give a thread the same sequence of calls in each run; only the interleaving
    // differs.
    for (int i = 0; i < kProcesses; ++i) threads.emplace_back(race, clients[i], 1000u + i);
    for (std::thread& thread : threads) thread.join();

    // The session still running, if any, ends with its owner's stop.
    for (const Client& client : clients) {
        if (owner.load() == int32_t(client.uid())) {
            ++ownedStops;
            client.service->stopRemoteScreen();
        }
    }

    EXPECT_GT(wins.load(), 1) << "the race should let several sessions run one after another";
    // With 150 starts and 20 wins, for example, the already-running line must have been logged
    // exactly 130 times.
    EXPECT_EQ(size_t(starts - wins), quiet.count(kAlreadyRunning))
            << "every start either wins or finds a session running";
    EXPECT_EQ(size_t(wins.load()), quiet.count(kStopEnd)) << "every session ended once";
    EXPECT_EQ(ownedStops.load(), wins.load());
    EXPECT_FALSE(fields->sessionRunning());
    expectInvariants();
}

}  // namespace

}  // namespace android::test
