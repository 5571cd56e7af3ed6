// How the interposed libc entry points reach the simulated device: each serves a call on the
// node, or says that the call is not the node's and goes to libc.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

namespace rds::fbnode {

// Serves an open of path; false when no device exists or path is another file.
bool open(const char* path, int flags, int* result);
// Serves a request on fd; false when fd is not the node's or the request is not simulated.
bool ioctl(int fd, unsigned long request, void* arg, int* result);

// libc's own function of that name, found past the ones defined here.
template <typename Fn>
Fn libcFunction(const char* name) {
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        fprintf(stderr, "simulated framebuffer: no libc %s: %s\n", name, dlerror());
        abort();
    }
    return reinterpret_cast<Fn>(fn);
}

}  // namespace rds::fbnode
