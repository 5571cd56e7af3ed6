// The interposed libc entry points. Defined in an executable, they bind every caller in the
// process (shared libraries included) and override the sanitizer runtimes' weak interceptors;
// defined in a preloaded library, they come right after the executable, so that a sanitizer's
// interceptor reaches them as the next definition.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstdarg>

#include "framebuffer/NodeCalls.h"

namespace {

using rds::fbnode::libcFunction;

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using OpenFortifiedFn = int (*)(const char*, int);
using OpenAtFortifiedFn = int (*)(int, const char*, int);
using IoctlFn = int (*)(int, unsigned long, ...);

// O_TMPFILE includes the O_DIRECTORY bit, so it has to match in full: a plain non-zero test would
// take an open with O_DIRECTORY alone for a call that passes a mode.
bool needsMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Reads the variadic mode only when the flags call for one, because fetching an argument the
// caller did not pass is undefined behaviour. It is fetched as int, which a narrower mode_t is
// promoted to in a variadic call.
mode_t modeArgument(int flags, va_list args) {
    return needsMode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// The node is asked first: when it serves the call, fd is the answer even if it is -1, with errno
// already set. Otherwise libc's function is looked up on the first such call and kept in the
// static, so later calls skip dlsym.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenFn fn = libcFunction<OpenFn>("open");
    return fn(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenFn fn = libcFunction<OpenFn>("open64");
    return fn(path, flags, mode);
}

// The fortified form has no mode to pass on. Forwarding to libc's function of the same name, not
// to open, keeps the flag checks libc makes there.
int __open_2(const char* path, int flags) {
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenFortifiedFn fn = libcFunction<OpenFortifiedFn>("__open_2");
    return fn(path, flags);
}

int __open64_2(const char* path, int flags) {
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenFortifiedFn fn = libcFunction<OpenFortifiedFn>("__open64_2");
    return fn(path, flags);
}

// dirFd plays no part in the node test, which compares the path text with an absolute path; a
// relative path that leads to the same place goes to libc with its dirFd.
int openat(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenAtFn fn = libcFunction<OpenAtFn>("openat");
    return fn(dirFd, path, flags, mode);
}

int openat64(int dirFd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenAtFn fn = libcFunction<OpenAtFn>("openat64");
    return fn(dirFd, path, flags, mode);
}

int __openat_2(int dirFd, const char* path, int flags) {
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenAtFortifiedFn fn = libcFunction<OpenAtFortifiedFn>("__openat_2");
    return fn(dirFd, path, flags);
}

int __openat64_2(int dirFd, const char* path, int flags) {
    int fd;
    if (rds::fbnode::open(path, flags, &fd)) return fd;
    static const OpenAtFortifiedFn fn = libcFunction<OpenAtFortifiedFn>("__openat64_2");
    return fn(dirFd, path, flags);
}

// The type of the third argument depends on the request, so it is carried as a pointer-sized value
// and handed on as it came.
int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int result;
    if (rds::fbnode::ioctl(fd, request, arg, &result)) return result;
    static const IoctlFn fn = libcFunction<IoctlFn>("ioctl");
    return fn(fd, request, arg);
}

}  // extern "C"
