// A simulated framebuffer device "/dev/graphics/fb0" behind libc's own open and ioctl, for
// hosts that have no such device: the tests' fake and the daemon's preloaded device are both
// this one class.
//
// Any program or library that carries these objects replaces open, open64, openat, openat64,
// their fortified forms (__open_2 and the like) and ioctl with versions that serve the node
// while a SimulatedFramebuffer exists, so that code reading the device calls libc exactly as on
// a device. Every other path, descriptor and request goes to libc unchanged, and so does
// everything while none exists. Opens that bypass these entry points (fopen, raw syscalls)
// reach the real file system.
//
// The node is backed by a memfd: read and mmap of a descriptor opened through it give the
// device's memory, and each open is a fresh open file description with the access mode asked
// for, so a read-only descriptor cannot map the memory for writing. Its descriptors are
// recognised by inode, not number, so a dup of one is the device too and a reused number is not.
#pragma once

#include <android-base/unique_fd.h>
#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rds {

class SimulatedFramebuffer {
  public:
    static constexpr const char* kPath = "/dev/graphics/fb0";

    // Starts with the node missing. Only one may exist at a time.
    SimulatedFramebuffer();
    ~SimulatedFramebuffer();
    SimulatedFramebuffer(const SimulatedFramebuffer&) = delete;
    SimulatedFramebuffer& operator=(const SimulatedFramebuffer&) = delete;

    // Opening the node fails with ENOENT.
    void setMissing();
    // The node exists but opening it fails with EACCES.
    void setUnopenable();
    // The node opens, and FBIOGET_VSCREENINFO on it answers var.
    void setPresent(const fb_var_screeninfo& var);
    // The node's contents; descriptors opened earlier see them too.
    void setPixels(const void* data, size_t size);

    // As setPresent, with memory for exactly one frame of var (black) that stays that size: the
    // device of a process that hands its descriptors to others. Whoever holds a descriptor
    // cannot shrink the memory under the mappings of the device's writer (which would kill the
    // writer with SIGBUS), nor grow it, and other uids cannot reopen it through /proc. False
    // when the memory cannot be set up so.
    bool setPresentWithFixedMemory(const fb_var_screeninfo& var);

    // The n-th FBIOGET_VSCREENINFO on the node from now (1 is the next one) fails with EINVAL;
    // the reads before and after it succeed. 0 makes every read succeed again.
    void failVScreenInfoRead(int n);

    // FBIOGET_VSCREENINFO requests on the node since construction, failed ones included.
    int vscreenInfoReads() const;
    // The flags of every open of the node's path since construction, in order.
    std::vector<int> openFlags() const;
    // Whether fd is a descriptor of the node.
    bool isNode(int fd) const;

  private:
    const android::base::unique_fd mMemFd;  // closed after the state that names it is gone
};

}  // namespace rds
