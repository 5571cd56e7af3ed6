#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/SessionMapping.h"

namespace rds {
namespace {

using android::base::unique_fd;
using android::remotedesktop::SessionInfo;

const android::PixelFormatDetail kRgba8888{4, 0, 8, 8, 8, 16, 8, 24, 8};

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// A frame's descriptor of size bytes, each byte its offset's low eight bits.
unique_fd frameOf(size_t size) {
    unique_fd fd(memfd_create("session-frame", MFD_CLOEXEC));
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i);
    if (fd.get() < 0 || pwrite(fd.get(), bytes.data(), size, 0) != ssize_t(size)) return {};
    return fd;
}

SessionInfo sessionOf(int width, int height, android::FDType type) {
    SessionInfo info;
    info.width = width;
    info.height = height;
    info.bytesPerPixel = 4;
    info.format = 1;
    info.layout = kRgba8888;
    info.fdType = type;
    return info;
}

// Every session that cannot be read closes its descriptor at once, exactly once: the caller
// keeps nothing to close, so a descriptor that later gets the same number stays open whatever
// the caller then does. (The bridge's frame used to close the descriptor on such a failure and
// its caller closed the same number again.)
TEST(SessionMappingTest, ClosesTheDescriptorOfASessionThatCannotBeRead) {
    struct Case {
        const char* name;
        SessionInfo info;
        bool pipe;  // a descriptor that cannot be mapped
        const char* error;
    };
    SessionInfo badLayout = sessionOf(8, 8, android::FD_TYPE_SHARED_MEMORY);
    badLayout.layout.bpp = 0;
    SessionInfo mismatched = sessionOf(8, 8, android::FD_TYPE_SHARED_MEMORY);
    mismatched.bytesPerPixel = 2;
    const Case cases[] = {
            {"a layout of 0 bytes per pixel", badLayout, false, "described the pixels"},
            {"an empty frame", sessionOf(0, 8, android::FD_TYPE_SHARED_MEMORY), false,
             "does not add up"},
            {"a negative height", sessionOf(8, -1, android::FD_TYPE_FB0), false, "does not add up"},
            {"bytes per pixel unlike the layout's", mismatched, false, "does not add up"},
            {"no frame channel", sessionOf(8, 8, android::FD_TYPE_NONE), false, "no frame channel"},
            {"shared memory that cannot be mapped", sessionOf(8, 8, android::FD_TYPE_SHARED_MEMORY),
             true, "cannot map the session's frame buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unique_fd fd;
        unique_fd otherEnd;
        if (c.pipe) {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            fd.reset(ends[0]);
            otherEnd.reset(ends[1]);
        } else {
            fd = frameOf(8 * 8 * 4);
        }
        const int number = fd.get();
        ASSERT_GE(number, 0);
        SessionInfo info = c.info;
        info.fd = number;  // as the service's start hands it over
        std::string error;
        std::unique_ptr<SessionMapping> mapping = SessionMapping::open(info, std::move(fd), &error);
        EXPECT_EQ(mapping, nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(fd.get(), -1);
        EXPECT_FALSE(isOpen(number));

        // The lowest free number: the one just closed.
        unique_fd reused(memfd_create("reused", MFD_CLOEXEC));
        ASSERT_EQ(reused.get(), number);
        fd.reset();
        mapping.reset();
        EXPECT_TRUE(isOpen(number));
    }
}

// A session that can be read keeps its descriptor open as long as the mapping, which reads the
// frame's bytes from shared memory or from the framebuffer device, and closes it when it goes.
TEST(SessionMappingTest, ReadsTheFrameAndClosesTheDescriptorWhenItGoes) {
    for (android::FDType type : {android::FD_TYPE_SHARED_MEMORY, android::FD_TYPE_FB0}) {
        SCOPED_TRACE(type);
        const size_t size = 16 * 4 * 4;
        unique_fd fd = frameOf(size);
        const int number = fd.get();
        ASSERT_GE(number, 0);
        SessionInfo info = sessionOf(16, 4, type);
        info.fd = number;
        std::string error;
        std::unique_ptr<SessionMapping> mapping = SessionMapping::open(info, std::move(fd), &error);
        ASSERT_NE(mapping, nullptr) << error;
        EXPECT_EQ(mapping->size(), size);
        EXPECT_EQ(mapping->fd(), number);
        EXPECT_EQ(mapping->info().fd, -1);
        EXPECT_EQ(mapping->info().width, 16);
        EXPECT_EQ(mapping->info().fdType, type);

        uint8_t row[64];
        ASSERT_EQ(mapping->read(row, sizeof row, 64), ssize_t(sizeof row));
        EXPECT_EQ(row[0], 64);
        EXPECT_EQ(row[63], 127);
        if (type == android::FD_TYPE_SHARED_MEMORY) {
            ASSERT_NE(mapping->mapping(), nullptr);
            EXPECT_EQ(std::memcmp(mapping->mapping() + 64, row, sizeof row), 0);
        } else {
            EXPECT_EQ(mapping->mapping(), nullptr);
        }
        EXPECT_TRUE(isOpen(number));
        mapping.reset();
        EXPECT_FALSE(isOpen(number));
    }
}

}  // namespace
}  // namespace rds
