// The frames that the socket transport exchanges over one Unix-domain stream connection.
//
// Every frame is a 16-byte header and a body; every integer is little-endian.
//
//   header       u32 magic "BSK1" (0x314b5342), u32 kind, u32 body length,
//                u32 number of descriptors that travel with the frame
//
//   TRANSACTION  (kind 1) u64 id, u64 parent, u64 handle, u32 code, u32 flags, parcel
//   REPLY        (kind 2) u64 id, i32 status, u32 0, parcel
//   RELEASE      (kind 3) u64 handle, u64 count
//
//   parcel       u32 data size, u32 object count, that many objects, then the parcel's bytes
//   object       u32 offset of its tag in the bytes, u32 type, u64 value
//                  type 1 SENDER_BINDER    value: a handle of the sender's own object; the
//                                          receiver gets a proxy for it
//                  type 2 RECEIVER_BINDER  value: a handle that the receiver handed out; the
//                                          receiver gets its own object back
//                  type 3 FD               value: index of the descriptor among the frame's
//                                          descriptors, counting up from 0
//
// Ids and handles. A transaction's id is the sender's, unique among its calls in flight on
// the connection, and the reply names it. Its parent is 0, or the id of the receiver's call
// that the sending thread is serving: the receiver's thread that waits for that call serves
// it, so a call back into a waiting client never needs a second thread (as binder routes a
// nested call). Handles are per connection and per side; the side that published owns
// handle 0, its root object. A peer only ever names objects it was handed on this
// connection.
//
// References. The owner counts how often it has put a handle into frames; the receiver
// counts how often it has read it, and when its last proxy goes it sends RELEASE with that
// count. The owner lets the object go once the counts meet, so a handle that is in flight
// while a RELEASE crosses it stays valid.
//
// Descriptors travel as SCM_RIGHTS ancillary data of the sendmsg that carries the frame's
// first byte, so they reach the reader no later than the frame does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace android::socketwire {

constexpr uint32_t kMagic = 0x314b5342;  // "BSK1" as little-endian bytes
constexpr size_t kHeaderSize = 16;
// Bounds of one frame, header included; a peer that exceeds them is cut off.
constexpr size_t kMaxFrameSize = 1024 * 1024;
constexpr size_t kMaxFds = 64;

enum Kind : uint32_t {
    TRANSACTION = 1,
    REPLY = 2,
    RELEASE = 3,
};

enum ObjectType : uint32_t {
    SENDER_BINDER = 1,
    RECEIVER_BINDER = 2,
    FD = 3,
};

constexpr size_t kTransactionFixedSize = 32;
constexpr size_t kReplyFixedSize = 16;
constexpr size_t kReleaseSize = 16;
constexpr size_t kParcelFixedSize = 8;
constexpr size_t kObjectSize = 16;

struct Header {
    uint32_t magic;
    uint32_t kind;
    uint32_t length;
    uint32_t fdCount;
};

// Appends little-endian values; the host is little-endian (x86-64, arm64), so values are
// copied as they lie in memory.
class Writer {
  public:
    explicit Writer(std::vector<uint8_t>* out) : mOut(out) {}
    void u32(uint32_t v) { put(&v, sizeof v); }
    void i32(int32_t v) { put(&v, sizeof v); }
    void u64(uint64_t v) { put(&v, sizeof v); }
    void bytes(const void* p, size_t n) { put(p, n); }

  private:
    void put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        mOut->insert(mOut->end(), b, b + n);
    }
    std::vector<uint8_t>* mOut;
};

// Reads from a body whose length the caller has checked against what it reads.
class Reader {
  public:
    Reader(const uint8_t* p, size_t n) : mP(p), mEnd(p + n) {}
    size_t remaining() const { return size_t(mEnd - mP); }
    const uint8_t* position() const { return mP; }
    uint32_t u32() { return get<uint32_t>(); }
    int32_t i32() { return get<int32_t>(); }
    uint64_t u64() { return get<uint64_t>(); }

  private:
    template <typename T>
    T get() {
        T v;
        std::memcpy(&v, mP, sizeof v);
        mP += sizeof v;
        return v;
    }
    const uint8_t* mP;
    const uint8_t* mEnd;
};

inline uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Header loadHeader(const uint8_t* p) {
    return Header{loadU32(p), loadU32(p + 4), loadU32(p + 8), loadU32(p + 12)};
}

}  // namespace android::socketwire
