// The socket transport's frames as a peer writes them by hand, for the tests and fuzzers that
// play a peer no proxy would be. The layout is spelled out here rather than taken from the
// transport's code, so that those peers hold the code to the layout, not to itself.
//
//   header ........ u32 magic "BSK1", u32 kind, u32 body length, u32 descriptors sent with it
//   TRANSACTION ... u64 id, u64 parent call, u64 handle, u32 code, u32 flags, then a parcel
//   REPLY ......... u64 id, i32 status, u32 0, then a parcel
//   RELEASE ....... u64 handle, u64 count
//   parcel ........ u32 data size, u32 object count, the objects (u32 offset, u32 type, u64
//                   value: a handle, or the index of a descriptor sent with the frame), the data
// Every value is little-endian.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rds::rawframe {

constexpr uint32_t kMagic = 0x314b5342;  // "BSK1"
constexpr size_t kHeaderSize = 16;

enum Kind : uint32_t { kTransaction = 1, kReply = 2, kRelease = 3 };
enum ObjectType : uint32_t { kSenderBinder = 1, kReceiverBinder = 2, kFd = 3 };

// Bytes written in order, each value little-endian.
class Bytes {
  public:
    Bytes() = default;
    Bytes(size_t count, uint8_t value) : mBytes(count, value) {}

    Bytes& u32(uint32_t v) { return put(&v, sizeof v); }
    Bytes& i32(int32_t v) { return put(&v, sizeof v); }
    Bytes& u64(uint64_t v) { return put(&v, sizeof v); }
    Bytes& text(const std::string& s) { return put(s.data(), s.size()); }
    Bytes& raw(const void* p, size_t n) { return put(p, n); }
    Bytes& append(const Bytes& b) { return put(b.mBytes.data(), b.mBytes.size()); }

    uint32_t size() const { return uint32_t(mBytes.size()); }
    const std::vector<uint8_t>& bytes() const { return mBytes; }

  private:
    Bytes& put(const void* p, size_t n);
    std::vector<uint8_t> mBytes;
};

Bytes frame(uint32_t kind, const Bytes& body, uint32_t fdCount = 0);
Bytes parcel(const Bytes& data = Bytes(), uint32_t count = 0, const Bytes& objects = Bytes());
Bytes object(uint32_t offset, uint32_t type, uint64_t value);
Bytes transactionBody(uint64_t id, uint64_t handle, uint32_t code, const Bytes& p = parcel(),
                      uint32_t flags = 0);
Bytes transaction(uint64_t id, uint64_t handle, uint32_t code, const Bytes& p = parcel(),
                  uint32_t fdCount = 0);
Bytes reply(uint64_t id, int32_t status, const Bytes& p = parcel(), uint32_t fdCount = 0);

struct Header {
    uint32_t magic = 0;
    uint32_t kind = 0;
    uint32_t length = 0;
    uint32_t fdCount = 0;
};
// The header at the start of bytes, which must hold kHeaderSize of them.
Header headerAt(const uint8_t* bytes);

// Writes bytes in one message with fds attached to it; true when all of them went.
bool sendWithDescriptors(int socket, const std::vector<uint8_t>& bytes,
                         const std::vector<int>& fds);
// One read of at most size bytes; whatever descriptors came with them are closed. As recv.
ssize_t receiveClosingDescriptors(int socket, void* buffer, size_t size);

}  // namespace rds::rawframe
