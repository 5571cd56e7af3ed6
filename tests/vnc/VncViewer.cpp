// rds_vnc_viewer: a VNC viewer on LibVNCClient for the tests and the benchmark. It connects,
// reports what the server said it sends, takes frames for a while and can save the last one.
//
//   rds_vnc_viewer --port N [--host ADDR] [--native 1] [--encodings "tight raw"] [--jpeg 1]
//                  [--password-file FILE] [--frames N] [--seconds S] [--out FILE.png]
//                  [--stamp 1] [--listen 1] [--wait S]
//
// --listen 1 waits on ADDR:N (loopback unless --host says otherwise) for a server that dials it,
// as vncviewer -listen does, at most --wait seconds (default 60) for the one connection it takes;
// it prints "listening on port N" once it does (N is the port chosen for --port 0).
// --native 1 takes the server's own pixel format instead of asking for 32-bit RGB, so that what
// the server declares is what decodes the picture. Output, one line each:
//   server 1080x1920 bpp 32 depth 24 red 255<<0 green 255<<8 blue 255<<16 name "..."
//   progress FRAMES at SECONDS   about every second, with --seconds (frames so far, and when)
//   frames N seconds S fps F
//   latency N p50 A p95 B       with --stamp 1: of the frames after the first second, the
//                               milliseconds from each one's making (the time remotedesktopd
//                               --stamp drew into it) to the end of its update here
// Exit status: 0 done, 1 the connection failed or ended early (the reason on stderr), 2 usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "imaging/Png.h"
#include "imaging/TimeStamp.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    std::string host = "127.0.0.1";
    int port = 0;
    bool native = false;
    bool jpeg = false;  // lossy: the exact checks leave it off
    std::string encodings = "tight zrle raw";
    std::string password;
    long frames = 1;
    double seconds = 0;
    std::string out;
    bool stamp = false;
    bool listen = false;
    double wait = 60;
};

Settings gSettings;
long gFrames = 0;
Clock::time_point gStart;
std::vector<uint32_t> gLatencies;

void logToStderr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Called once the server's init message is in, before the client's format goes out.
rfbBool allocate(rfbClient* client) {
    if (gSettings.native) client->format = client->si.format;
    std::free(client->frameBuffer);
    const size_t size =
            size_t(client->width) * size_t(client->height) * (client->format.bitsPerPixel / 8);
    client->frameBuffer = static_cast<uint8_t*>(std::calloc(size, 1));
    return client->frameBuffer != nullptr;
}

uint8_t expand(uint32_t value, uint32_t max) {
    return uint8_t((value * 255 + max / 2) / max);
}

// The pixel at (x, y) of the viewer's frame, in 8-bit channels.
rds::Rgba pixelAt(rfbClient* client, int x, int y) {
    const rfbPixelFormat& f = client->format;
    const int bytes = f.bitsPerPixel / 8;
    const uint8_t* p = client->frameBuffer + (size_t(y) * client->width + x) * bytes;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(p[f.bigEndian ? bytes - 1 - i : i]) << (8 * i);
    return rds::Rgba{expand((v >> f.redShift) & f.redMax, f.redMax),
                     expand((v >> f.greenShift) & f.greenMax, f.greenMax),
                     expand((v >> f.blueShift) & f.blueMax, f.blueMax), 255};
}

void finished(rfbClient* client) {
    ++gFrames;
    if (!gSettings.stamp || Clock::now() - gStart < std::chrono::seconds(1)) return;
    const uint32_t now = rds::stampNow();
    const std::optional<uint32_t> stamp =
            rds::readStamp(rds::stampPlace(client->width, client->height), [client](int x, int y) {
                const rds::Rgba c = pixelAt(client, x, y);
                return (c.r + c.g + c.b) / 3;
            });
    if (stamp) gLatencies.push_back(rds::stampAge(*stamp, now));
}

uint32_t percentile(std::vector<uint32_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

char* password(rfbClient*) {
    return strdup(gSettings.password.c_str());
}

bool save(rfbClient* client, const std::string& path) {
    rds::Image image(client->width, client->height);
    for (int y = 0; y < client->height; ++y) {
        for (int x = 0; x < client->width; ++x) image.at(x, y) = pixelAt(client, x, y);
    }
    std::string error;
    if (!rds::writePng(path, image, &error)) {
        std::fprintf(stderr, "rds_vnc_viewer: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--host") {
            gSettings.host = value;
        } else if (arg == "--port") {
            gSettings.port = std::atoi(value.c_str());
        } else if (arg == "--native") {
            gSettings.native = value == "1";
        } else if (arg == "--jpeg") {
            gSettings.jpeg = value == "1";
        } else if (arg == "--encodings") {
            gSettings.encodings = value;
        } else if (arg == "--password-file") {
            std::ifstream in(value);
            std::getline(in, gSettings.password);
        } else if (arg == "--frames") {
            gSettings.frames = std::atol(value.c_str());
        } else if (arg == "--seconds") {
            gSettings.seconds = std::atof(value.c_str());
        } else if (arg == "--out") {
            gSettings.out = value;
        } else if (arg == "--stamp") {
            gSettings.stamp = value == "1";
        } else if (arg == "--listen") {
            gSettings.listen = value == "1";
        } else if (arg == "--wait") {
            gSettings.wait = std::atof(value.c_str());
        } else {
            return false;
        }
    }
    return gSettings.port > 0 || (gSettings.listen && gSettings.port == 0);
}

// The one connection of a server that dials in, or -1 with the reason on stderr; the library
// takes it over.
int acceptOne() {
    const android::base::unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(gSettings.port));
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (inet_pton(AF_INET, gSettings.host.c_str(), &address.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        std::perror("rds_vnc_viewer: cannot listen");
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening on port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    pollfd p{listener, POLLIN, 0};
    const int fd = poll(&p, 1, int(gSettings.wait * 1000)) == 1
                           ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
                           : -1;
    if (fd < 0) std::fprintf(stderr, "rds_vnc_viewer: no server dialled in\n");
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse(argc, argv)) {
        std::fprintf(
                stderr,
                "usage: rds_vnc_viewer --port N [--host ADDR] [--native 0|1] "
                "[--encodings LIST] [--jpeg 0|1] [--password-file FILE] [--frames N] [--seconds S] "
                "[--out FILE.png] [--stamp 0|1] [--listen 1] [--wait S]\n");
        return 2;
    }
    // The library's messages (a refusal's reason among them) go to stderr.
    rfbClientLog = logToStderr;
    rfbClientErr = logToStderr;
    rfbClient* client = rfbGetClient(8, 3, 4);
    client->MallocFrameBuffer = allocate;
    client->FinishedFrameBufferUpdate = finished;
    client->GetPassword = password;
    client->canHandleNewFBSize = FALSE;
    client->appData.encodingsString = gSettings.encodings.c_str();
    client->appData.enableJPEG = gSettings.jpeg ? TRUE : FALSE;
    client->appData.shareDesktop = TRUE;
    std::free(client->serverHost);
    client->serverHost = strdup(gSettings.host.c_str());
    client->serverPort = gSettings.port;
    if (gSettings.listen) {
        // The library then takes the socket as connected and starts the handshake on it.
        client->sock = acceptOne();
        if (client->sock < 0) {
            rfbClientCleanup(client);
            return 1;
        }
        client->listenSpecified = TRUE;
    }
    if (!rfbInitClient(client, nullptr, nullptr)) {
        // rfbInitClient has freed the client.
        std::fprintf(stderr, "rds_vnc_viewer: the connection failed\n");
        return 1;
    }
    const rfbPixelFormat& s = client->si.format;
    std::printf("server %dx%d bpp %d depth %d red %d<<%d green %d<<%d blue %d<<%d name \"%s\"\n",
                client->width, client->height, s.bitsPerPixel, s.depth, s.redMax, s.redShift,
                s.greenMax, s.greenShift, s.blueMax, s.blueShift, client->desktopName);
    std::fflush(stdout);

    const Clock::time_point start = Clock::now();
    gStart = start;
    Clock::time_point lastReport = start;
    int status = 0;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (gSettings.seconds > 0 ? elapsed >= gSettings.seconds : gFrames >= gSettings.frames) {
            break;
        }
        if (gSettings.seconds > 0 && Clock::now() - lastReport >= std::chrono::seconds(1)) {
            lastReport = Clock::now();
            std::printf("progress %ld at %.3f\n", gFrames,
                        std::chrono::duration<double>(lastReport - start).count());
            std::fflush(stdout);
        }
        const int ready = WaitForMessage(client, 100 * 1000);
        if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client))) {
            std::fprintf(stderr, "rds_vnc_viewer: the server ended the connection\n");
            status = 1;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("frames %ld seconds %.2f fps %.1f\n", gFrames, seconds, double(gFrames) / seconds);
    if (gSettings.stamp) {
        std::printf("latency %zu p50 %u p95 %u\n", gLatencies.size(), percentile(gLatencies, 0.5),
                    percentile(gLatencies, 0.95));
    }
    if (status == 0 && !gSettings.out.empty() && !save(client, gSettings.out)) status = 1;
    std::free(client->frameBuffer);
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);
    return status;
}
