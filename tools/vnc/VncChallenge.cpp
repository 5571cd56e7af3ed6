#include "vnc/VncChallenge.h"

#include <rfb/rfb.h>

#include <cstring>
#include <mutex>

namespace rds {

namespace {

// The library's DES keeps its key schedule in one static table: two answers checked at once
// would each be encrypted with the other's key, and a right password could be refused.
std::mutex gDesLock;

}  // namespace

bool vncResponseMatches(const uint8_t* challenge, const uint8_t* response, size_t responseBytes,
                        const std::vector<std::string>& passwords) {
    if (responseBytes != kVncChallengeBytes) return false;
    bool right = false;
    for (const std::string& password : passwords) {
        uint8_t expected[kVncChallengeBytes];
        std::memcpy(expected, challenge, sizeof expected);
        std::vector<char> key(password.begin(), password.end());
        key.push_back('\0');
        {
            std::lock_guard<std::mutex> guard(gDesLock);
            rfbEncryptBytes(expected, key.data());
        }
        // Every byte compared, so that the time taken tells nothing.
        uint8_t differ = 0;
        for (size_t i = 0; i < sizeof expected; ++i) differ |= uint8_t(expected[i] ^ response[i]);
        right = right || differ == 0;
    }
    return right;
}

}  // namespace rds
