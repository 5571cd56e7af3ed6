// The whole stream that a VNC viewer sends after its handshake, through the viewer's guard into
// a real LibVNCServer screen whose frame changes as the stream goes: no input may crash the
// bridge, hang it (the viewer must be let go once it has left) or leave a descriptor open. The
// input is the viewer's bytes, its init message first, in pieces of one byte of length and that
// many bytes; after each piece the frame changes and what the library sent back is read.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "FuzzInput.h"
#include "OpenDescriptors.h"
#include "vnc/LibraryLog.h"
#include "vnc/RfbServer.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// One screen for every input, as the bridge has one for every viewer.
rds::RfbServer& server() {
    static rds::RfbServer* const screen = [] {
        rds::routeLibraryLog(false);
        auto* s = new rds::RfbServer(rds::RfbServer::Hooks{[](int) {}, {}, {}});
        rds::RfbServer::Geometry g;
        g.width = kWidth;
        g.height = kHeight;
        g.layout.bpp = 4;
        g.layout.redLength = g.layout.greenLength = g.layout.blueLength = 8;
        g.layout.greenOffset = 8;
        g.layout.blueOffset = 16;
        s->setGeometry(g, "fuzz");
        return s;
    }();
    return *screen;
}

void drain(int fd) {
    char buffer[65536];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// Writes all of bytes, reading what comes back meanwhile; false once the guard has closed.
bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    for (int waits = 0; at < bytes.size() && waits < 100;) {
        const ssize_t n =
                send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            at += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) return false;
        drain(fd);
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
        ++waits;
    }
    return at == bytes.size();
}

struct Departure {
    std::mutex lock;
    std::condition_variable done;
    bool gone = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rds::fuzz::writeSeedsIfAsked();
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rds::RfbServer& rfb = server();
    const int descriptorsBefore = rds::fuzz::openDescriptorCount();
    {
        android::base::unique_fd viewer, ours;
        if (!android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &viewer, &ours)) {
            return 0;
        }
        auto departure = std::make_shared<Departure>();
        rfb.adoptAuthenticated(std::move(viewer), 8, "fuzz", false, [departure] {
            std::lock_guard<std::mutex> guard(departure->lock);
            departure->gone = true;
            departure->done.notify_all();
        });
        rds::fuzz::FuzzInput input(data, size);
        for (int piece = 0; !input.empty(); ++piece) {
            if (!sendAll(ours, input.piece())) break;
            const int y = piece % kHeight;
            uint8_t* row = rfb.row(y);
            for (int x = 0; x < kWidth * 4; ++x) row[x] = uint8_t(row[x] + 1 + piece);
            rfb.markModified(0, y, kWidth, y + 1);
            drain(ours);
        }
        ours.reset();
        std::unique_lock<std::mutex> lock(departure->lock);
        // A viewer that left and is never let go keeps its place and its threads.
        if (!departure->done.wait_for(lock, 15s, [&] { return departure->gone; })) {
            __builtin_trap();
        }
    }
    // The library closes its socket and the guard its pipe on their own threads, a moment
    // around the viewer's departure.
    rds::fuzz::expectDescriptorsBack(descriptorsBefore, 5s);
    return 0;
}

namespace rds::fuzz {

namespace {

std::vector<uint8_t> pieces(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : parts) {
        out.push_back(uint8_t(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

std::vector<uint8_t> encodings(std::initializer_list<int32_t> list) {
    std::vector<uint8_t> m = {2, 0, 0, uint8_t(list.size())};
    for (int32_t e : list) {
        for (int shift = 24; shift >= 0; shift -= 8) m.push_back(uint8_t(uint32_t(e) >> shift));
    }
    return m;
}

const std::vector<uint8_t> kInit = {1};
const std::vector<uint8_t> kRequest = {3, 0, 0, 0, 0, 0, 0, kWidth, 0, kHeight};
const std::vector<uint8_t> kIncremental = {3, 1, 0, 0, 0, 0, 0, kWidth, 0, kHeight};

std::vector<uint8_t> format(uint8_t bpp, uint8_t depth, uint8_t redMax, uint8_t greenMax,
                            uint8_t blueMax, uint8_t redShift, uint8_t greenShift,
                            uint8_t blueShift) {
    return {0, 0,        0, 0,       bpp,      depth,      0,         1, 0, redMax,
            0, greenMax, 0, blueMax, redShift, greenShift, blueShift, 0, 0, 0};
}

}  // namespace

// A viewer of each common shape: each encoding the library has, each pixel size, a scale, a
// desktop size, cut text, and the stream that divided by zero in the library.
std::vector<std::vector<uint8_t>> seeds() {
    const std::vector<uint8_t> rgb565 = format(16, 16, 31, 63, 31, 11, 5, 0);
    const std::vector<uint8_t> bgr233 = format(8, 8, 7, 7, 3, 0, 3, 6);
    const std::vector<uint8_t> rgb888 = format(32, 24, 255, 255, 255, 16, 8, 0);
    std::vector<std::vector<uint8_t>> out = {
            pieces({kInit, kRequest, kIncremental, kIncremental}),
            pieces({kInit, rgb565, encodings({0, -239, -223}), kRequest, kIncremental}),
            pieces({kInit, bgr233, encodings({5}), kRequest, kIncremental}),
            pieces({kInit, rgb888, encodings({7, -32, -256, -224}), kRequest, kIncremental}),
            pieces({kInit, rgb888, encodings({16}), kRequest, kIncremental}),
            pieces({kInit, rgb565, encodings({17, -30}), kRequest, kIncremental}),
            pieces({kInit, rgb888, encodings({2, 4, 6, 8, 9}), kRequest, kIncremental}),
            pieces({kInit,
                    encodings({-308}),
                    {251, 0, 0, 32, 0, 24, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 24, 0, 0, 0, 0},
                    kRequest}),
            pieces({kInit, {8, 2, 0, 0}, kRequest, rgb565, kIncremental}),
            pieces({kInit, kRequest, {8, 2, 0, 0}, format(0, 0, 255, 255, 255, 16, 8, 0)}),
            pieces({kInit,
                    {6, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'},
                    {4, 1, 0, 0, 0, 0, 0, 97},
                    {5, 1, 0, 3, 0, 4},
                    kRequest}),
    };
    return out;
}

}  // namespace rds::fuzz
