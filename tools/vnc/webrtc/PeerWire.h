// How the bridge and a WebRTC peer's media process (rdsvnc-webrtc-peer) talk over their stream
// socket pair: each message is a 4-byte length (network order, of what follows it), a type byte
// and its payload. The bridge reads what the process sends as it reads a stranger's bytes,
// since the process runs the ICE agent that strangers' packets reach: with a bound on a
// message's length, and an end for anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rds::peerwire {

enum class Type : uint8_t {
    // The bridge's, in this order: the ICE servers first, then the rest as they come.
    kIceServers = 1,  // the STUN URL, a NUL, the TURN URL (webrtcbin's spelling; either empty)
    kUnit = 2,        // a byte (1 for a delta unit, 0 for a key one), then the access unit
    kAnswer = 3,      // the page's SDP
    kCandidate = 4,   // both ways: the m-line (4 bytes), then the candidate's text
    // The media process's.
    kOffer = 5,     // webrtcbin's SDP
    kState = 6,     // the peer connection's state (4 bytes)
    kKeyFrame = 7,  // the browser lost something, or the process dropped units
    kFailed = 8,    // why the process ends, as the peer's log line gives it
};

// A whole message.
std::string frame(Type type, std::string_view payload);
// A message whose payload is the 4 bytes of value, then rest.
std::string frame(Type type, uint32_t value, std::string_view rest);
// A kUnit message.
std::string unitFrame(bool delta, std::string_view unit);
// Reads such a prefix of payload; false when it is too short.
bool splitNumber(std::string_view payload, uint32_t* value, std::string_view* rest);

// Cuts a byte stream into messages.
class Reader {
  public:
    enum class Next { kMessage, kMore, kTooLong };

    explicit Reader(size_t maxPayload) : mMaxPayload(maxPayload) {}
    void append(const char* data, size_t size) { mBuffer.append(data, size); }
    // The next whole message, kMore until one is in, or kTooLong for a length above the bound
    // (after which the stream is of no more use).
    Next next(Type* type, std::string* payload);

  private:
    const size_t mMaxPayload;
    std::string mBuffer;
    size_t mAt = 0;
};

}  // namespace rds::peerwire
