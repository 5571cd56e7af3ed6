// A fake framebuffer device "/dev/graphics/fb0" behind libc's own open and ioctl.
//
// Linking the rds_test_fakefb library into a test executable replaces open, open64, openat,
// openat64, their fortified forms (__open_2 and the like) and ioctl with versions that serve the
// node while a FakeFramebuffer exists, so the code under test calls libc exactly as on a device.
// Every other path, descriptor and request goes to libc unchanged, and so does everything while
// no FakeFramebuffer exists. Opens that bypass these entry points (fopen, raw syscalls) reach the
// real file system.
//
// The node is backed by a memfd: read and mmap of a descriptor opened through it give the pixels
// set here. Its descriptors are recognised by inode, not number, so a dup of one is the device too
// and a reused number is not.
#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace android::test {

class FakeFramebuffer {
  public:
    static constexpr const char* kPath = "/dev/graphics/fb0";

    // Starts with the node missing. Only one may exist at a time.
    FakeFramebuffer();
    ~FakeFramebuffer();
    FakeFramebuffer(const FakeFramebuffer&) = delete;
    FakeFramebuffer& operator=(const FakeFramebuffer&) = delete;

    // Opening the node fails with ENOENT.
    void setMissing();
    // The node exists but opening it fails with EACCES.
    void setUnopenable();
    // The node opens, and FBIOGET_VSCREENINFO on it answers var.
    void setPresent(const fb_var_screeninfo& var);
    // The node's contents; descriptors opened earlier see them too.
    void setPixels(const void* data, size_t size);

    // The n-th FBIOGET_VSCREENINFO on the node from now (1 is the next one) fails with EINVAL;
    // the reads before and after it succeed. 0 makes every read succeed again.
    void failVScreenInfoRead(int n);

    // FBIOGET_VSCREENINFO requests on the node since construction, failed ones included.
    int vscreenInfoReads() const;
    // The flags of every open of the node's path since construction, in order.
    std::vector<int> openFlags() const;
    // Whether fd is a descriptor of the node.
    bool isNode(int fd) const;

    // A screen information record with these members set and every other one zero.
    static fb_var_screeninfo screenInfo(uint32_t xres, uint32_t yres, uint32_t bitsPerPixel,
                                        fb_bitfield red, fb_bitfield green, fb_bitfield blue,
                                        fb_bitfield transp = {});

  private:
    int mMemFd;
};

}  // namespace android::test
