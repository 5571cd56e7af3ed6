/*
 * Builds frames from the inside out: objects and data make a parcel, the parcel ends a transaction
 * or reply body, and the body goes into a frame whose header takes its length from it. Object and
 * descriptor counts are written as the caller gives them and checked against nothing, so a test
 * can send a frame that contradicts itself. The socket functions then carry such bytes, with or
 * without descriptors.
 */
#include "RawFrames.h"

#include <sys/socket.h>

#include <cstring>

#include <android-base/cmsg.h>

namespace rds::rawframe {

namespace {

// Copied rather than cast, because p may sit at an unaligned address.
uint32_t loadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

Bytes& Bytes::put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    mBytes.insert(mBytes.end(), b, b + n);
    return *this;
}

Bytes frame(uint32_t kind, const Bytes& body, uint32_t fdCount) {
    return Bytes().u32(kMagic).u32(kind).u32(body.size()).u32(fdCount).append(body);
}

// The data size is written first, but the data itself comes last, after the objects.
Bytes parcel(const Bytes& data, uint32_t count, const Bytes& objects) {
    return Bytes().u32(data.size()).u32(count).append(objects).append(data);
}

Bytes object(uint32_t offset, uint32_t type, uint64_t value) {
    return Bytes().u32(offset).u32(type).u64(value);
}

Bytes transactionBody(uint64_t id, uint64_t handle, uint32_t code, const Bytes& p, uint32_t flags) {
    return Bytes().u64(id).u64(0).u64(handle).u32(code).u32(flags).append(p);
}

// With the default empty parcel of 8 bytes the body is 32 + 8 = 40 bytes, and the whole frame 56.
Bytes transaction(uint64_t id, uint64_t handle, uint32_t code, const Bytes& p, uint32_t fdCount) {
    return frame(kTransaction, transactionBody(id, handle, code, p), fdCount);
}

Bytes reply(uint64_t id, int32_t status, const Bytes& p, uint32_t fdCount) {
    return frame(kReply, Bytes().u64(id).i32(status).u32(0).append(p), fdCount);
}

Header headerAt(const uint8_t* bytes) {
    return Header{loadU32(bytes), loadU32(bytes + 4), loadU32(bytes + 8), loadU32(bytes + 12)};
}

bool sendWithDescriptors(int socket, const std::vector<uint8_t>& bytes,
                         const std::vector<int>& fds) {
    return android::base::SendFileDescriptorVector(socket, bytes.data(), bytes.size(), fds) ==
           ssize_t(bytes.size());
}

ssize_t receiveClosingDescriptors(int socket, void* buffer, size_t size) {
    // As many as one message can carry: the received ones close with the vector.
    constexpr size_t kMostPerMessage = 253;
    std::vector<android::base::unique_fd> fds;
    return android::base::ReceiveFileDescriptorVector(socket, buffer, size, kMostPerMessage, &fds);
}

}  // namespace rds::rawframe
