// The relay between one viewer's connection and LibVNCServer's socket for it, on a thread of its
// own: the library never reads the viewer itself.
//
// Viewer to library: what the viewer sends passes RfbClientFilter, whole messages only. At most
// kMaxQueued bytes wait for the library; the viewer is not read while they do.
// Library to viewer: the bytes go from the library's socket through a pipe to the viewer's with
// splice(2), never copied into the bridge. While the pipe holds bytes that the viewer has not
// taken, the library's socket is not read: a viewer that stops reading fills its own pipe and the
// library's socket, and the library's write timeout drops that viewer, whatever the others do.
#pragma once

#include <string>

#include <android-base/unique_fd.h>

#include "vnc/RfbClientFilter.h"

namespace rds {

class RfbGuard {
  public:
    static constexpr size_t kMaxQueued = 64 * 1024;

    // Both descriptors non-blocking sockets; viewer may be a TCP socket or the plain side of
    // the TLS front.
    RfbGuard(android::base::unique_fd viewer, android::base::unique_fd library,
             RfbClientFilter filter);

    // Relays until either side ends; then both are closed. Empty when a side simply ended,
    // else why the viewer was cut off.
    std::string run();

  private:
    // Each false when the relay is over, *why set when it is the viewer's fault.
    bool fromViewer(std::string* why);
    bool toLibrary();
    // Moves the library's bytes on to the viewer for as long as both take them.
    bool pump();
    bool fromLibrary();
    bool toViewer();

    android::base::unique_fd mViewer;
    android::base::unique_fd mLibrary;
    android::base::unique_fd mPipeOut;  // the pipe's read end, towards the viewer
    android::base::unique_fd mPipeIn;
    RfbClientFilter mFilter;
    std::string mQueued;  // filtered bytes for the library, from mSent on
    size_t mSent = 0;
    size_t mInPipe = 0;
};

}  // namespace rds
