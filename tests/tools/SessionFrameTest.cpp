#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vnc/DeviceSession.h"

namespace rds {
namespace {

using android::base::unique_fd;

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

SessionInfo sessionOf(const android::PixelFormatDetail& layout, android::FDType type) {
    SessionInfo info;
    info.width = 4;
    info.height = 2;
    info.bytesPerPixel = layout.bpp;
    info.layout = layout;
    info.fdType = type;
    return info;
}

unique_fd frameOf(const std::vector<uint8_t>& bytes) {
    unique_fd fd(memfd_create("bridge-frame", MFD_CLOEXEC));
    if (fd.get() < 0 || pwrite(fd.get(), bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
        return {};
    }
    return fd;
}

// A session that the service can hand over but a viewer cannot be given (RFB has no pixels of
// one byte here) is refused after it was mapped: its descriptor is closed then, once, and the
// bridge holds nothing that could close the number again once another descriptor has it.
TEST(SessionFrameTest, RefusesOneBytePixelsAndClosesTheDescriptorOnce) {
    const android::PixelFormatDetail rgb332{1, 5, 3, 2, 3, 0, 2, 0, 0};
    unique_fd fd = frameOf(std::vector<uint8_t>(8, 0x5a));
    const int number = fd.get();
    ASSERT_GE(number, 0);
    SessionInfo info = sessionOf(rgb332, android::FD_TYPE_SHARED_MEMORY);
    info.fd = number;
    std::string error;
    std::unique_ptr<SessionFrame> frame = SessionFrame::open(info, std::move(fd), &error);
    EXPECT_EQ(frame, nullptr);
    EXPECT_NE(error.find("which a viewer cannot be given"), std::string::npos) << error;
    EXPECT_FALSE(isOpen(number));
    unique_fd reused(memfd_create("reused", MFD_CLOEXEC));
    ASSERT_EQ(reused.get(), number);
    frame.reset();
    EXPECT_TRUE(isOpen(number));
}

// A 24-bit framebuffer device is read through its descriptor, each pixel widened to four bytes
// with a zero top byte; a 32-bit shared frame's rows are read where they lie.
TEST(SessionFrameTest, GivesRowsInTheViewersLayout) {
    const android::PixelFormatDetail rgb888{3, 16, 8, 8, 8, 0, 8, 0, 0};
    std::vector<uint8_t> packed(4 * 2 * 3);
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint8_t(i + 1);
    std::string error;
    std::unique_ptr<SessionFrame> device =
            SessionFrame::open(sessionOf(rgb888, android::FD_TYPE_FB0), frameOf(packed), &error);
    ASSERT_NE(device, nullptr) << error;
    EXPECT_EQ(device->viewerLayout().bpp, 4);
    std::vector<uint8_t> scratch;
    const uint8_t* row = device->row(1, &scratch);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 16),
              (std::vector<uint8_t>{13, 14, 15, 0, 16, 17, 18, 0, 19, 20, 21, 0, 22, 23, 24, 0}));

    const android::PixelFormatDetail rgba8888{4, 0, 8, 8, 8, 16, 8, 24, 8};
    std::vector<uint8_t> bytes(4 * 2 * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    std::unique_ptr<SessionFrame> shared = SessionFrame::open(
            sessionOf(rgba8888, android::FD_TYPE_SHARED_MEMORY), frameOf(bytes), &error);
    ASSERT_NE(shared, nullptr) << error;
    row = shared->row(1, &scratch);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 16),
              std::vector<uint8_t>(bytes.begin() + 16, bytes.end()));
}

}  // namespace
}  // namespace rds
