/*
 * Keeps one process-wide device state, which the SimulatedFramebuffer object creates, changes and
 * deletes and which the fbnode functions consult when an interposed libc call arrives. An open of
 * the node's path is recorded, then refused with an errno or turned into a reopening of the memfd;
 * a screen information request is matched to the memfd by inode and answered from the state. gLock
 * guards the state, while the pixels live in the memfd and are changed without it.
 */
#include "framebuffer/SimulatedFramebuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "framebuffer/FramebufferLayouts.h"
#include "framebuffer/NodeCalls.h"

namespace rds {

namespace {

enum class Node { Missing, Unopenable, Present };

// memFd is borrowed: the SimulatedFramebuffer owns and closes it. dev and ino together identify
// the memfd.
struct State {
    int memFd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    Node node = Node::Missing;
    fb_var_screeninfo var{};
    int reads = 0;
    int failAt = 0;  // read number (counted in reads) that fails; 0 for none
    std::vector<int> openFlags;
};

// Constant-initialised, so calls made by other libraries' static constructors are safe.
std::mutex gLock;
State* gState = nullptr;

using OpenFn = int (*)(const char*, int, ...);

// Calls the next definition of open directly, so that the memfd's /proc path does not pass through
// the interposed entry point again.
int libcOpen(const char* path, int flags, mode_t mode) {
    static const OpenFn fn = fbnode::libcFunction<OpenFn>("open");
    return fn(path, flags, mode);
}

// The caller holds gLock, which is not recursive, so this must not take it.
bool isNodeLocked(int fd) {
    struct stat st;
    return gState != nullptr && fstat(fd, &st) == 0 && st.st_dev == gState->dev &&
           st.st_ino == gState->ino;
}

}  // namespace

namespace fbnode {

bool open(const char* path, int flags, int* result) {
    if (path == nullptr || strcmp(path, SimulatedFramebuffer::kPath) != 0) return false;
    std::lock_guard<std::mutex> lock(gLock);
    if (gState == nullptr) return false;
    // Recorded before the node's state is looked at, so refused opens are listed too.
    gState->openFlags.push_back(flags);
    switch (gState->node) {
        case Node::Missing:
            errno = ENOENT;
            *result = -1;
            return true;
        case Node::Unopenable:
            errno = EACCES;
            *result = -1;
            return true;
        case Node::Present:
            break;
    }
    // A fresh open file description of the memfd: its own offset, and the access mode asked for.
    char procPath[64];
    // The flags that create or truncate are dropped for the reopening: O_TRUNC, for one, would ask
    // to empty the memory that the node's descriptors share.
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", gState->memFd);
    *result = libcOpen(procPath, flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_TMPFILE), 0);
    return true;
}

bool ioctl(int fd, unsigned long request, void* arg, int* result) {
    if (request != FBIOGET_VSCREENINFO) return false;
    std::lock_guard<std::mutex> lock(gLock);
    if (!isNodeLocked(fd)) return false;
    ++gState->reads;
    if (gState->reads == gState->failAt) {
        errno = EINVAL;
        *result = -1;
        return true;
    }
    memcpy(arg, &gState->var, sizeof gState->var);
    *result = 0;
    return true;
}

}  // namespace fbnode

SimulatedFramebuffer::SimulatedFramebuffer()
    : mMemFd(memfd_create("simulated-fb0", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {
    struct stat st;
    if (mMemFd < 0 || fstat(mMemFd, &st) != 0) {
        perror("simulated framebuffer: memfd");
        abort();
    }
    std::lock_guard<std::mutex> lock(gLock);
    if (gState != nullptr) {
        fprintf(stderr, "simulated framebuffer: only one may exist at a time\n");
        abort();
    }
    gState = new State;
    gState->memFd = mMemFd;
    gState->dev = st.st_dev;
    gState->ino = st.st_ino;
}

SimulatedFramebuffer::~SimulatedFramebuffer() {
    {
        std::lock_guard<std::mutex> lock(gLock);
        delete gState;
        gState = nullptr;
    }
}

void SimulatedFramebuffer::setMissing() {
    std::lock_guard<std::mutex> lock(gLock);
    gState->node = Node::Missing;
}

void SimulatedFramebuffer::setUnopenable() {
    std::lock_guard<std::mutex> lock(gLock);
    gState->node = Node::Unopenable;
}

void SimulatedFramebuffer::setPresent(const fb_var_screeninfo& var) {
    std::lock_guard<std::mutex> lock(gLock);
    gState->node = Node::Present;
    gState->var = var;
}

// Resizing first leaves no tail of larger earlier contents. After setPresentWithFixedMemory the
// seals refuse another size, so this then aborts unless size equals the frame's.
void SimulatedFramebuffer::setPixels(const void* data, size_t size) {
    if (ftruncate(mMemFd, static_cast<off_t>(size)) != 0 ||
        pwrite(mMemFd, data, size, 0) != static_cast<ssize_t>(size)) {
        perror("simulated framebuffer: pixels");
        abort();
    }
}

// The size is set before the seals that freeze it, and the node becomes present only once all the
// steps have worked. F_SEAL_SEAL bars adding seals later, so after a success another call on the
// same object returns false.
bool SimulatedFramebuffer::setPresentWithFixedMemory(const fb_var_screeninfo& var) {
    // Every open of the node reopens the memfd through /proc, which checks the memfd's mode:
    // owner-only, a peer of another uid cannot turn a read-only descriptor into a writable one.
    if (ftruncate(mMemFd, static_cast<off_t>(frameBytes(var))) != 0 ||
        fchmod(mMemFd, S_IRUSR | S_IWUSR) != 0 ||
        fcntl(mMemFd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return false;
    }
    setPresent(var);
    return true;
}

// Turns the relative n into an absolute read number: after 3 reads, n = 2 gives failAt 5, so read
// 4 succeeds and read 5 fails.
void SimulatedFramebuffer::failVScreenInfoRead(int n) {
    std::lock_guard<std::mutex> lock(gLock);
    gState->failAt = n > 0 ? gState->reads + n : 0;
}

int SimulatedFramebuffer::vscreenInfoReads() const {
    std::lock_guard<std::mutex> lock(gLock);
    return gState->reads;
}

std::vector<int> SimulatedFramebuffer::openFlags() const {
    std::lock_guard<std::mutex> lock(gLock);
    return gState->openFlags;
}

bool SimulatedFramebuffer::isNode(int fd) const {
    std::lock_guard<std::mutex> lock(gLock);
    return isNodeLocked(fd);
}

}  // namespace rds
