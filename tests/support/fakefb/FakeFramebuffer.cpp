/*
 * Makes the process believe it has a framebuffer device by overriding libc's open family and
 * ioctl. An open of kPath is answered from the shared State: an error, or a new descriptor on a
 * memfd that holds the pixels. An ioctl asking for the variable screen info is answered from State
 * when the descriptor refers to that memfd. Everything else is forwarded to the real function,
 * found with dlsym. FakeFramebuffer creates and deletes State, and gLock guards it, since
 * intercepted calls may come from other threads than the test's.
 */
#include "FakeFramebuffer.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace android::test {

namespace {

enum class Node { Missing, Unopenable, Present };

// Starts as Missing, so opens fail with ENOENT until the test calls setPresent or setUnopenable.
// dev and ino identify the memfd, which lets isNodeLocked recognise its descriptors without
// keeping a list of them.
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
// Null while no FakeFramebuffer exists; the overrides then pass every call on to libc.
State* gState = nullptr;

// RTLD_NEXT looks past the executable's own definition; a plain lookup would find the override
// again and recurse without end. A missing symbol aborts, as there is nothing to forward to.
// Callers keep the result in a function-local static, so each looks it up once.
template <typename Fn>
Fn realFunction(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        fprintf(stderr, "fake framebuffer: no libc %s: %s\n", name, dlerror());
        abort();
    }
    return reinterpret_cast<Fn>(fn);
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using OpenFortifiedFn = int (*)(const char*, int);
using OpenAtFortifiedFn = int (*)(int, const char*, int);
using IoctlFn = int (*)(int, unsigned long, ...);

int realOpen(const char* path, int flags, mode_t mode) {
    static const OpenFn fn = realFunction<OpenFn>("open");
    return fn(path, flags, mode);
}

// O_TMPFILE includes the O_DIRECTORY bit, so it must be compared as a whole: with O_DIRECTORY
// alone, flags & O_TMPFILE is non-zero but not equal to O_TMPFILE, and no mode was passed.
bool needsMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Serves an open of the node's path; false when no fake is installed or path is another file.
bool openNode(const char* path, int flags, int* result) {
    if (path == nullptr || strcmp(path, FakeFramebuffer::kPath) != 0) return false;
    std::lock_guard<std::mutex> lock(gLock);
    if (gState == nullptr) return false;
    // Recorded before the outcome is decided and before flags are stripped, so refused opens are
    // listed too, with the flags exactly as the caller gave them.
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
    // Opening through /proc instead of using dup gives the caller an offset of its own. O_CREAT
    // with O_EXCL would fail on an existing file and O_TRUNC would wipe the pixels, so the
    // creation flags are removed. realOpen goes directly to libc and does not re-enter openNode,
    // which matters because gLock is held.
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", gState->memFd);
    *result = realOpen(procPath, flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_TMPFILE), 0);
    return true;
}

// Compares device and inode, so duplicates and separately opened descriptors count as the node as
// well. The caller must hold gLock.
bool isNodeLocked(int fd) {
    struct stat st;
    return gState != nullptr && fstat(fd, &st) == 0 && st.st_dev == gState->dev &&
           st.st_ino == gState->ino;
}

// Serves a request on a descriptor of the node; false when it goes to libc.
bool ioctlNode(int fd, unsigned long request, void* arg, int* result) {
    // Tested first, so unrelated ioctls take no lock and cost no fstat.
    if (request != FBIOGET_VSCREENINFO) return false;
    std::lock_guard<std::mutex> lock(gLock);
    if (!isNodeLocked(fd)) return false;
    ++gState->reads;
    // The count has just been raised to at least 1, so a failAt of 0 never matches. A failing read
    // counts like any other.
    if (gState->reads == gState->failAt) {
        errno = EINVAL;
        *result = -1;
        return true;
    }
    memcpy(arg, &gState->var, sizeof gState->var);
    *result = 0;
    return true;
}

}  // namespace

FakeFramebuffer::FakeFramebuffer() : mMemFd(memfd_create("fake-fb0", MFD_CLOEXEC)) {
    struct stat st;
    if (mMemFd < 0 || fstat(mMemFd, &st) != 0) {
        perror("fake framebuffer: memfd");
        abort();
    }
    std::lock_guard<std::mutex> lock(gLock);
    // The overrides can serve only one State, so a second instance aborts instead of replacing the
    // first one's.
    if (gState != nullptr) {
        fprintf(stderr, "fake framebuffer: only one may exist at a time\n");
        abort();
    }
    gState = new State;
    gState->memFd = mMemFd;
    gState->dev = st.st_dev;
    gState->ino = st.st_ino;
}

FakeFramebuffer::~FakeFramebuffer() {
    {
        // State goes before the memfd is closed; otherwise an open on another thread could reach a
        // descriptor number that is closed or already reused.
        std::lock_guard<std::mutex> lock(gLock);
        delete gState;
        gState = nullptr;
    }
    close(mMemFd);
}

void FakeFramebuffer::setMissing() {
    std::lock_guard<std::mutex> lock(gLock);
    gState->node = Node::Missing;
}

void FakeFramebuffer::setUnopenable() {
    std::lock_guard<std::mutex> lock(gLock);
    gState->node = Node::Unopenable;
}

void FakeFramebuffer::setPresent(const fb_var_screeninfo& var) {
    std::lock_guard<std::mutex> lock(gLock);
    gState->node = Node::Present;
    gState->var = var;
}

// The file becomes exactly size bytes long, and descriptors opened earlier see the new content
// because they share the memfd. pwrite leaves the offset of mMemFd alone.
void FakeFramebuffer::setPixels(const void* data, size_t size) {
    if (ftruncate(mMemFd, static_cast<off_t>(size)) != 0 ||
        pwrite(mMemFd, data, size, 0) != static_cast<ssize_t>(size)) {
        perror("fake framebuffer: pixels");
        abort();
    }
}

void FakeFramebuffer::failVScreenInfoRead(int n) {
    std::lock_guard<std::mutex> lock(gLock);
    // n counts from now: after 2 reads, n = 1 sets failAt to 3, so the next read fails and the
    // fourth succeeds again. Zero or a negative n cancels a pending failure.
    gState->failAt = n > 0 ? gState->reads + n : 0;
}

int FakeFramebuffer::vscreenInfoReads() const {
    std::lock_guard<std::mutex> lock(gLock);
    return gState->reads;
}

std::vector<int> FakeFramebuffer::openFlags() const {
    std::lock_guard<std::mutex> lock(gLock);
    return gState->openFlags;
}

bool FakeFramebuffer::isNode(int fd) const {
    std::lock_guard<std::mutex> lock(gLock);
    return isNodeLocked(fd);
}

// The virtual size equals the visible one and the remaining members, the panning offsets among
// them, stay zero.
fb_var_screeninfo FakeFramebuffer::screenInfo(uint32_t xres, uint32_t yres, uint32_t bitsPerPixel,
                                              fb_bitfield red, fb_bitfield green, fb_bitfield blue,
                                              fb_bitfield transp) {
    fb_var_screeninfo var{};
    var.xres = xres;
    var.yres = yres;
    var.xres_virtual = xres;
    var.yres_virtual = yres;
    var.bits_per_pixel = bitsPerPixel;
    var.red = red;
    var.green = green;
    var.blue = blue;
    var.transp = transp;
    return var;
}

}  // namespace android::test

// The interposed libc entry points. They are defined in the executable, so the dynamic linker
// binds every caller to them (shared libraries included); the sanitizer runtimes define theirs
// as weak aliases, which these override.
using android::test::IoctlFn;
using android::test::OpenAtFn;
using android::test::OpenAtFortifiedFn;
using android::test::OpenFn;
using android::test::OpenFortifiedFn;
using android::test::realFunction;

namespace {

// Reading a variadic argument that was not passed is undefined, so the mode is fetched only when
// the flags call for one; otherwise 0 is forwarded, which open ignores.
mode_t modeArgument(int flags, va_list args) {
    return android::test::needsMode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenFn fn = realFunction<OpenFn>("open");
    return fn(path, flags, mode);
}

// Forwards to libc's open64 and not to open, so a 32-bit caller keeps its large-file handling.
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenFn fn = realFunction<OpenFn>("open64");
    return fn(path, flags, mode);
}

// Fortified builds call the _2 variants when flags is not a compile-time constant and no mode is
// given, so without these overrides such opens would miss the fake.
int __open_2(const char* path, int flags) {
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenFortifiedFn fn = realFunction<OpenFortifiedFn>("__open_2");
    return fn(path, flags);
}

int __open64_2(const char* path, int flags) {
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenFortifiedFn fn = realFunction<OpenFortifiedFn>("__open64_2");
    return fn(path, flags);
}

// The node is matched by the exact kPath string alone; dirFd matters only for calls that are
// forwarded.
int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenAtFn fn = realFunction<OpenAtFn>("openat");
    return fn(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenAtFn fn = realFunction<OpenAtFn>("openat64");
    return fn(dirFd, path, flags, mode);
}

int __openat_2(int dirFd, const char* path, int flags) {
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenAtFortifiedFn fn = realFunction<OpenAtFortifiedFn>("__openat_2");
    return fn(dirFd, path, flags);
}

int __openat64_2(int dirFd, const char* path, int flags) {
    int fd;
    if (android::test::openNode(path, flags, &fd)) return fd;
    static const OpenAtFortifiedFn fn = realFunction<OpenAtFortifiedFn>("__openat64_2");
    return fn(dirFd, path, flags);
}

// The argument is taken as a pointer whatever the request and handed on unchanged. The noexcept
// matches glibc's declaration, which a redefinition has to agree with.
int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int result;
    if (android::test::ioctlNode(fd, request, arg, &result)) return result;
    static const IoctlFn fn = realFunction<IoctlFn>("ioctl");
    return fn(fd, request, arg);
}

}  // extern "C"
