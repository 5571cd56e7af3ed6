// rdsvnc-webrtc-peer: one WebRTC peer's media, which rdsvnc runs for each peer it admits, with
// its end of a socket pair as descriptor 3 (see PeerProcess.h and PeerMedia.h). Not to be run
// by hand.
#include <fcntl.h>
#include <signal.h>

#include <cstdio>

#include <gst/gst.h>

#include "vnc/webrtc/PeerMedia.h"

int main(int argc, char** argv) {
    if (argc != 1 || fcntl(3, F_GETFD) < 0) {
        std::fprintf(stderr, "%s: rdsvnc runs this for each WebRTC peer; not to be run by hand\n",
                     argv[0]);
        return 2;
    }
    // A relay or a bridge that has gone is seen as EPIPE, whoever writes to it.
    signal(SIGPIPE, SIG_IGN);
    gst_init(nullptr, nullptr);
    rds::PeerMedia media{android::base::unique_fd(3)};
    return media.run();
}
