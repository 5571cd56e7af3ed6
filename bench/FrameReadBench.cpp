// Reading one whole frame out of a session's mapped frame buffer: a memcpy of its bytes (the
// baseline, the least any reader does), then each consumer's read of the same mapping in
// alternating blocks: the client's decode into a picture, for a frame already in the picture's
// layout (RGBA_8888) and for one it converts (RGB_565); the VNC bridge's read of every row
// through its session frame into a frame of its own; then the client's PNG file of the frame,
// encoded from the mapping as the client writes it, against the same memcpy.
//
//   frame_read_bench [--cpus=A,B] [Google Benchmark flags]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "Alternation.h"
#include "Placement.h"
#include "Summary.h"
#include "composer/FrameWriter.h"
#include "composer/TestCard.h"
#include "imaging/FrameRows.h"
#include "imaging/PixelCodec.h"
#include "imaging/Png.h"
#include "vnc/DeviceSession.h"

namespace rds::bench {
namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 1920;

// A shared-memory frame of the test card, mapped as a client maps it: read-only, through its
// descriptor.
class MappedFrame {
  public:
    explicit MappedFrame(android::PixelFormat format) {
        layoutForFormat(format, &mLayout);
        mSize = size_t(kWidth) * kHeight * size_t(mLayout.bpp);
        mFd.reset(memfd_create("frame", MFD_CLOEXEC));
        if (mFd.get() < 0 || ftruncate(mFd.get(), off_t(mSize)) != 0) return;
        void* writable = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
        void* readable = mmap(nullptr, mSize, PROT_READ, MAP_SHARED, mFd, 0);
        if (writable == MAP_FAILED || readable == MAP_FAILED) return;
        TestCard card(kWidth, kHeight, "1080X1920");
        FrameWriter(static_cast<uint8_t*>(writable), kWidth, kHeight, mLayout)
                .write(card.render(0), android::Rect(kWidth, kHeight));
        munmap(writable, mSize);
        mBytes = static_cast<const uint8_t*>(readable);
    }
    ~MappedFrame() {
        if (mBytes != nullptr) munmap(const_cast<uint8_t*>(mBytes), mSize);
    }

    bool valid() const { return mBytes != nullptr; }
    const uint8_t* bytes() const { return mBytes; }
    size_t size() const { return mSize; }
    const android::PixelFormatDetail& layout() const { return mLayout; }
    // The session as the service hands it over, and a descriptor of the frame of its own.
    android::base::unique_fd descriptor() const {
        return android::base::unique_fd(fcntl(mFd.get(), F_DUPFD_CLOEXEC, 0));
    }
    SessionInfo session() const {
        SessionInfo info;
        info.width = kWidth;
        info.height = kHeight;
        info.bytesPerPixel = mLayout.bpp;
        info.format = mLayout.bpp == 4 ? android::SCREEN_FORMAT_RGBA_8888
                                       : android::SCREEN_FORMAT_RGB_565;
        info.layout = mLayout;
        info.fdType = android::FD_TYPE_SHARED_MEMORY;
        return info;
    }

  private:
    android::PixelFormatDetail mLayout;
    android::base::unique_fd mFd;
    const uint8_t* mBytes = nullptr;
    size_t mSize = 0;
};

// The baseline: the frame's bytes into a buffer of this process, as warm as the reads it is
// compared with.
class FrameCopy {
  public:
    explicit FrameCopy(const MappedFrame& frame) : mFrame(frame), mCopy(frame.size()) {}
    bool operator()() {
        std::memcpy(mCopy.data(), mFrame.bytes(), mFrame.size());
        benchmark::DoNotOptimize(mCopy.data());
        return true;
    }

  private:
    const MappedFrame& mFrame;
    std::vector<uint8_t> mCopy;
};

void decodeAgainstCopy(benchmark::State& state, android::PixelFormat format) {
    MappedFrame frame(format);
    if (!frame.valid()) {
        state.SkipWithError("cannot map a frame");
        return;
    }
    Image picture;
    std::string error;
    alternate(
            state, "memcpy", FrameCopy(frame), "decode",
            [&] {
                return decodeFrame(frame.bytes(), frame.size(), kWidth, kHeight, frame.layout(),
                                   &picture, &error);
            },
            4);
}

void BM_DecodeRgba8888(benchmark::State& state) {
    decodeAgainstCopy(state, android::PIXEL_FORMAT_RGBA_8888);
}
void BM_DecodeRgb565(benchmark::State& state) {
    decodeAgainstCopy(state, android::PIXEL_FORMAT_RGB_565);
}

void BM_BridgeRows(benchmark::State& state) {
    MappedFrame frame(android::PIXEL_FORMAT_RGBA_8888);
    std::string error;
    std::unique_ptr<SessionFrame> session =
            frame.valid() ? SessionFrame::open(frame.session(), frame.descriptor(), &error)
                          : nullptr;
    if (session == nullptr) {
        state.SkipWithError("cannot open the session frame");
        return;
    }
    const size_t rowBytes = size_t(kWidth) * 4;
    std::vector<uint8_t> rfb(frame.size()), scratch;
    alternate(
            state, "memcpy", FrameCopy(frame), "bridge rows",
            [&] {
                for (int y = 0; y < kHeight; ++y) {
                    const uint8_t* row = session->row(y, &scratch);
                    if (row == nullptr) return false;
                    std::memcpy(rfb.data() + size_t(y) * rowBytes, row, rowBytes);
                }
                benchmark::DoNotOptimize(rfb.data());
                return true;
            },
            4);
}

void BM_EncodePng(benchmark::State& state) {
    MappedFrame frame(android::PIXEL_FORMAT_RGBA_8888);
    std::string error;
    char dir[] = "/tmp/rds-bench-png-XXXXXX";
    const std::unique_ptr<FrameRows> picture =
            frame.valid() ? FrameRows::open(frame.bytes(), frame.size(), kWidth, kHeight,
                                            frame.layout(), android::Rect(kWidth, kHeight), &error)
                          : nullptr;
    if (picture == nullptr || mkdtemp(dir) == nullptr) {
        state.SkipWithError("cannot prepare the picture");
        return;
    }
    const std::string path = std::string(dir) + "/frame.png";
    alternate(
            state, "memcpy", FrameCopy(frame), "PNG",
            [&] { return writePng(path, *picture, &error); }, 2);
    unlink(path.c_str());
    rmdir(dir);
}

BENCHMARK(BM_DecodeRgba8888)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DecodeRgb565)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BridgeRows)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EncodePng)->UseRealTime()->MinTime(2.0);

int run(int argc, char** argv) {
    Cpus cpus;
    std::string error;
    if (!chooseCpus(&argc, argv, &cpus, &error)) {
        std::fprintf(stderr, "frame_read_bench: %s\n", error.c_str());
        return 2;
    }
    if (!pinProcess(0, {cpus.first})) {
        std::perror("frame_read_bench: pinning");
        return 1;
    }
    std::printf("one %dx%d frame, read on CPU %d\n", kWidth, kHeight, cpus.first);
    const Target none;
    const Target nineTenthsOfACopy{Target::kSpeedAtLeast, 0.9};
    // clang-format off
    return runAndSummarise(argc, argv, "reading a mapped frame against a memcpy of its bytes", {
        {"BM_DecodeRgba8888", "decode, RGBA_8888 frame", "memcpy", "decode", nineTenthsOfACopy},
        {"BM_DecodeRgb565", "decode, RGB_565 frame", "memcpy", "decode", none},
        {"BM_BridgeRows", "VNC bridge, RGBA_8888 rows", "memcpy", "rows", none},
        {"BM_EncodePng", "PNG file of an RGBA_8888 frame", "memcpy", "PNG", none},
    });
    // clang-format on
}

}  // namespace
}  // namespace rds::bench

int main(int argc, char** argv) {
    return rds::bench::run(argc, argv);
}
