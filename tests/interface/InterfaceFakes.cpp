/*
 * Lets tests drive the remote-desktop stubs and proxies without a real peer and see what crossed
 * over. On the stub side, an operation logs itself and its caller under mLock, then saves its
 * arguments and hands back answers held in public fields. On the proxy side, ScriptedTransport
 * stores a copy of the outgoing parcel and builds the reply from replyBytes and replyFds. Those
 * public fields have no lock, so set answers before the call and read saved arguments after it.
 */
#include "InterfaceFakes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <binder/IPCThreadState.h>

namespace android::test {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Widens by appending a zero byte, which is right for ASCII alone: "ab" becomes 61 00 62 00. The
// length prefix is left to the caller.
Bytes utf16le(const std::string& ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

std::string hex(const uint8_t* data, size_t size) {
    std::string out;
    // The longest piece, ", 0xff", takes six characters and a NUL, so eight bytes hold it.
    char buf[8];
    for (size_t i = 0; i < size; ++i) {
        snprintf(buf, sizeof(buf), "%s0x%02x", i == 0 ? "" : ", ", data[i]);
        out += buf;
    }
    return out;
}

std::string hex(const Bytes& bytes) {
    return hex(bytes.data(), bytes.size());
}

Bytes bytesOf(const Parcel& parcel) {
    return Bytes(parcel.data(), parcel.data() + parcel.dataSize());
}

const Bytes& serviceToken() {
    static const Bytes token = cat({
            {0x2b, 0x00, 0x00, 0x00},  // length: 43 UTF-16 units
            utf16le("android.remotedesktop.IRemoteDesktopService"),
            {0x00, 0x00},  // terminating unit; 4 + 88 bytes need no padding
    });
    return token;
}

// One unit shorter than the service token, yet 4 + 84 + 2 + 2 is also 92, so kArgs holds for
// requests to either side.
const Bytes& clientToken() {
    static const Bytes token = cat({
            {0x2a, 0x00, 0x00, 0x00},  // length: 42 UTF-16 units
            utf16le("android.remotedesktop.IRemoteDesktopClient"),
            {0x00, 0x00},  // terminating unit
            {0x00, 0x00},  // padding to 4
    });
    return token;
}

base::unique_fd makeMemfd(const std::string& text) {
    base::unique_fd fd(memfd_create("iface-test", MFD_CLOEXEC));
    // A short write yields an empty descriptor, so callers have one failure to test for. On
    // success the file offset is left after the text.
    if (fd.ok() && write(fd, text.data(), text.size()) != ssize_t(text.size())) return {};
    return fd;
}

// Compares device and inode, so a duplicate matches though its number differs; a descriptor that
// fstat rejects matches nothing.
bool sameFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

const char* opName(Op op) {
    switch (op) {
        case Op::GetScreenInfo:
            return "getDefaultScreenInfo";
        case Op::Start:
            return "startRemoteScreen";
        case Op::SetListener:
            return "setRemoteScreenListener";
        case Op::Capture:
            return "captureScreen";
        case Op::Clear:
            return "clearRemoteScreenListener";
        case Op::Stop:
            return "stopRemoteScreen";
    }
    return "?";
}

RecordingService::RecordingService() : startFd(makeMemfd("frame")) {}

RecordingService::~RecordingService() = default;

void RecordingService::record(Op op) {
    // The caller's identity belongs to the thread serving the transaction, so record() must run on
    // that thread.
    IPCThreadState* ipc = IPCThreadState::self();
    std::lock_guard<std::mutex> lock(mLock);
    mCalls.push_back({op, ipc->getCallingPid(), ipc->getCallingUid()});
}

std::vector<RecordingService::Call> RecordingService::calls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls;
}

std::vector<Op> RecordingService::ops() const {
    std::vector<Op> out;
    // calls() takes the lock and returns a copy; holding mLock here as well would deadlock.
    for (const Call& call : calls()) out.push_back(call.op);
    return out;
}

void RecordingService::getDefaultScreenInfo(int* width, int* height, int* bytesPerPixel,
                                            int* format) {
    record(Op::GetScreenInfo);
    *width = infoWidth;
    *height = infoHeight;
    *bytesPerPixel = infoBpp;
    *format = infoFormat;
}

// The descriptor is lent: *fd gets the number while startFd keeps ownership.
bool RecordingService::startRemoteScreen(int w, int h, int f, InternalConfig& c, int* width,
                                         int* height, int* bytesPerPixel, int* format,
                                         PixelFormatDetail& detail, int* fd, FDType* fdType) {
    record(Op::Start);
    prefWidth = w;
    prefHeight = h;
    prefFormat = f;
    config = c;
    *width = startWidth;
    *height = startHeight;
    *bytesPerPixel = startBpp;
    *format = startFormat;
    detail = startDetail;
    *fd = startFd;
    *fdType = startFdType;
    return startResult;
}

bool RecordingService::setRemoteScreenListener(sp<IRemoteDesktopClient>& l) {
    record(Op::SetListener);
    // This strong reference stays until another listener replaces it or the fake dies;
    // clearRemoteScreenListener() leaves it in place.
    listener = l;
    return listenerResult;
}

bool RecordingService::captureScreen(Region& r) {
    record(Op::Capture);
    region = r;
    return captureResult;
}

bool RecordingService::clearRemoteScreenListener() {
    record(Op::Clear);
    return clearResult;
}

void RecordingService::stopRemoteScreen() {
    record(Op::Stop);
}

void RecordingClient::onScreenUpdated(const Region& region) {
    pid_t pid = IPCThreadState::self()->getCallingPid();
    std::lock_guard<std::mutex> lock(mLock);
    mUpdates.push_back({region, pid});
}

std::vector<RecordingClient::Update> RecordingClient::updates() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mUpdates;
}

status_t ScriptedTransport::transact(uint64_t, uint32_t code, const Parcel& data, Parcel* reply,
                                     uint32_t flags) {
    requests.push_back({code, flags, bytesOf(data), data.objects()});
    if (reply == nullptr) return status;
    std::vector<Parcel::Object> objects;
    std::vector<base::unique_fd> copies;
    for (const auto& [offset, fd] : replyFds) {
        Parcel::Object object;
        object.tag = Parcel::kTagFd;
        object.offset = offset;
        // copies owns the duplicate and object.fd repeats its number, so both go to the reply
        // together. The script's own descriptor stays open for further calls.
        copies.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        object.fd = copies.back().get();
        objects.push_back(object);
    }
    reply->setDataAndObjects(replyBytes.data(), replyBytes.size(), std::move(objects),
                             std::move(copies));
    return status;
}

}  // namespace android::test
