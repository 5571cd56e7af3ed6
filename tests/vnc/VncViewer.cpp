// rds_vnc_viewer: a VNC viewer on LibVNCClient for the tests and the benchmark. It connects,
// reports what the server said it sends, takes frames for a while and can save the last one.
//
//   rds_vnc_viewer --port N [--host ADDR] [--native 1] [--encodings "tight raw"] [--jpeg 1]
//                  [--password-file FILE] [--frames N] [--seconds S] [--out FILE.png]
//
// --native 1 takes the server's own pixel format instead of asking for 32-bit RGB, so that what
// the server declares is what decodes the picture. Output, one line each:
//   server 1080x1920 bpp 32 depth 24 red 255<<0 green 255<<8 blue 255<<16 name "..."
//   progress FRAMES at SECONDS   about every second, with --seconds (frames so far, and when)
//   frames N seconds S fps F
// Exit status: 0 done, 1 the connection failed or ended early (the reason on stderr), 2 usage.
#include <rfb/rfbclient.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "imaging/Png.h"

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
};

Settings gSettings;
long gFrames = 0;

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

void finished(rfbClient*) {
    ++gFrames;
}

char* password(rfbClient*) {
    return strdup(gSettings.password.c_str());
}

uint8_t expand(uint32_t value, uint32_t max) {
    return uint8_t((value * 255 + max / 2) / max);
}

bool save(rfbClient* client, const std::string& path) {
    const rfbPixelFormat& f = client->format;
    const int bytes = f.bitsPerPixel / 8;
    rds::Image image(client->width, client->height);
    for (int y = 0; y < client->height; ++y) {
        for (int x = 0; x < client->width; ++x) {
            const uint8_t* p = client->frameBuffer + (size_t(y) * client->width + x) * bytes;
            uint32_t v = 0;
            for (int i = 0; i < bytes; ++i) {
                v |= uint32_t(p[f.bigEndian ? bytes - 1 - i : i]) << (8 * i);
            }
            image.at(x, y) = rds::Rgba{expand((v >> f.redShift) & f.redMax, f.redMax),
                                       expand((v >> f.greenShift) & f.greenMax, f.greenMax),
                                       expand((v >> f.blueShift) & f.blueMax, f.blueMax), 255};
        }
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
        } else {
            return false;
        }
    }
    return gSettings.port > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse(argc, argv)) {
        std::fprintf(
                stderr,
                "usage: rds_vnc_viewer --port N [--host ADDR] [--native 0|1] "
                "[--encodings LIST] [--jpeg 0|1] [--password-file FILE] [--frames N] [--seconds S] "
                "[--out FILE.png]\n");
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
    if (status == 0 && !gSettings.out.empty() && !save(client, gSettings.out)) status = 1;
    std::free(client->frameBuffer);
    client->frameBuffer = nullptr;
    rfbClientCleanup(client);
    return status;
}
