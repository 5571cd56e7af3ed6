#include "vnc/RfbHandshake.h"

#include <arpa/inet.h>
#include <rfb/rfb.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "front/Log.h"
#include "front/SocketIo.h"
#include "vnc/VncChallenge.h"

namespace rds {

namespace {

using namespace std::chrono_literals;

constexpr auto kSendTime = 5s;
constexpr unsigned char kNone = 1;
constexpr unsigned char kVncAuth = 2;

std::string be32(uint32_t value) {
    const uint32_t wire = htonl(value);
    return std::string(reinterpret_cast<const char*>(&wire), 4);
}

}  // namespace

bool RfbHandshake::exchangeVersions(std::chrono::milliseconds limit) {
    if (!sendAll(mFd, "RFB 003.008\n", 12, kSendTime)) return false;
    char theirs[13] = {};
    if (!receiveExact(mFd, theirs, 4, limit)) return false;
    if (std::memcmp(theirs, "RFB ", 4) != 0) {
        // A browser whose request came after the silence (its first segment lost and sent
        // again) answers with its method: it has read the version as its answer and failed, and
        // is closed at once so that it asks again on a new connection without waiting here.
        if (std::all_of(theirs, theirs + 4,
                        [](char c) { return (c >= 'A' && c <= 'Z') || c == ' '; })) {
            vncLog("a browser's request (%.4s...) came after the VNC greeting; closed so that it "
                   "asks again",
                   theirs);
        }
        return false;
    }
    if (!receiveExact(mFd, theirs + 4, 8, limit)) return false;
    int major = 0;
    int minor = 0;
    if (std::sscanf(theirs, "RFB %03d.%03d\n", &major, &minor) != 2 || major != 3) return false;
    mMinor = minor;
    mStep = Step::kTypes;
    return true;
}

bool RfbHandshake::offer(unsigned char type, std::chrono::milliseconds limit) {
    mType = type;
    if (mMinor < 7) {
        // The server chooses in 3.3.
        mStep = Step::kResult;
        return sendAll(mFd, be32(type).data(), 4, kSendTime);
    }
    const unsigned char types[] = {1, type};
    if (!sendAll(mFd, types, sizeof types, kSendTime)) return false;
    mStep = Step::kResult;
    unsigned char chosen = 0;
    return receiveExact(mFd, &chosen, 1, limit) && chosen == type;
}

bool RfbHandshake::offerNone(std::chrono::milliseconds limit) {
    return offer(kNone, limit);
}

bool RfbHandshake::challenge(const std::vector<std::string>& passwords,
                             std::chrono::milliseconds choice, std::chrono::milliseconds response,
                             bool* right) {
    if (!offer(kVncAuth, choice)) return false;
    unsigned char sent[CHALLENGESIZE];
    if (getrandom(sent, sizeof sent, 0) != ssize_t(sizeof sent)) return false;
    if (!sendAll(mFd, sent, sizeof sent, kSendTime)) return false;
    unsigned char got[CHALLENGESIZE];
    if (!receiveExact(mFd, got, sizeof got, response)) return false;
    *right = vncResponseMatches(sent, got, sizeof got, passwords);
    return true;
}

bool RfbHandshake::accept() {
    // Versions before 3.8 send no result for no authentication.
    if (mMinor < 8 && mType == kNone) return true;
    return sendAll(mFd, be32(0).data(), 4, kSendTime);
}

void RfbHandshake::refuse(const std::string& reason) {
    std::string message;
    switch (mStep) {
        case Step::kVersion:
            return;
        case Step::kTypes:
            // 3.3's failure is security type 0, later ones' an empty list of types.
            message = mMinor < 7 ? be32(0) : std::string(1, '\0');
            message += be32(uint32_t(reason.size())) + reason;
            break;
        case Step::kResult:
            // Versions before 3.8 have no result after no authentication: only the close says it.
            if (mMinor < 8 && mType == kNone) return;
            message = be32(1);
            if (mMinor >= 8) message += be32(uint32_t(reason.size())) + reason;
            break;
    }
    sendAll(mFd, message.data(), message.size(), kSendTime);
}

}  // namespace rds
