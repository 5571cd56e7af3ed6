/*
 * Packs values, strings, byte arrays, binders and descriptors into one flat buffer and reads them
 * back. Reads and writes share the cursor mPos, so a parcel just written must be rewound before it
 * is read. Plain values pass through writeAligned and readAligned, which move the cursor in
 * multiples of four; binders and descriptors live in mObjects, while the buffer holds just a tag
 * and an index. A failed read sets mReadError, which no later read clears.
 */
#include <binder/Parcel.h>

#include <fcntl.h>

#include <cstring>

#include <binder/IBinder.h>

#include "binder/String16Compare.h"

namespace android {

namespace {
// Rounds up to a multiple of four: 5 gives 8 & ~3 = 8, 8 gives 11 & ~3 = 8, and 0 stays 0.
constexpr size_t pad4(size_t size) {
    return (size + 3) & ~size_t(3);
}
}  // namespace

Parcel::Parcel() = default;

Parcel::~Parcel() = default;

// A position past the end becomes the end, so a later write cannot leave a gap.
void Parcel::setDataPosition(size_t pos) const {
    mPos = pos <= mData.size() ? pos : mData.size();
}

status_t Parcel::setData(const uint8_t* data, size_t size) {
    return setDataAndObjects(data, size, {});
}

status_t Parcel::setDataAndObjects(const uint8_t* data, size_t size, std::vector<Object> objects,
                                   std::vector<base::unique_fd> ownedFds) {
    // Closes the descriptors owned so far and rewinds. The new objects are not checked here, but
    // by readObject when their slot is read.
    freeData();
    if (size > 0) mData.assign(data, data + size);
    mObjects = std::move(objects);
    mOwnedFds = std::move(ownedFds);
    return OK;
}

void Parcel::freeData() {
    mOwnedFds.clear();
    mData.clear();
    mObjects.clear();
    mPos = 0;
    mReadError = false;
}

status_t Parcel::writeAligned(const void* bytes, size_t size) {
    const size_t padded = pad4(size);
    const size_t at = mPos;
    if (at + padded > mData.size()) mData.resize(at + padded);
    if (size > 0) std::memcpy(mData.data() + at, bytes, size);
    // resize zeroes new bytes only; a write over old ones would otherwise leave stale bytes in the
    // padding.
    std::memset(mData.data() + at + size, 0, padded - size);
    mPos = at + padded;
    return OK;
}

status_t Parcel::readAligned(void* bytes, size_t size) const {
    const size_t padded = pad4(size);
    if (mPos > mData.size() || mData.size() - mPos < padded) {
        mReadError = true;
        std::memset(bytes, 0, size);
        return NOT_ENOUGH_DATA;
    }
    // An object's slot is not plain data: reading it as a value would hand out a descriptor
    // number or an object index as if the sender had written it.
    for (const Object& object : mObjects) {
        // Two ranges overlap when each starts before the other ends. With an 8-byte slot at offset
        // 8, reading 4 bytes at 4 passes (8 < 8 is false), but reading 8 bytes there is refused (8
        // < 12 and 16 > 4).
        if (object.offset < mPos + padded && object.offset + kObjectSize > mPos) {
            mReadError = true;
            std::memset(bytes, 0, size);
            return BAD_TYPE;
        }
    }
    std::memcpy(bytes, mData.data() + mPos, size);
    mPos += padded;
    return OK;
}

status_t Parcel::writeInt32(int32_t value) {
    return writeAligned(&value, sizeof(value));
}
status_t Parcel::writeUint32(uint32_t value) {
    return writeAligned(&value, sizeof(value));
}
status_t Parcel::writeInt64(int64_t value) {
    return writeAligned(&value, sizeof(value));
}
status_t Parcel::writeUint64(uint64_t value) {
    return writeAligned(&value, sizeof(value));
}
status_t Parcel::writeBool(bool value) {
    return writeInt32(value ? 1 : 0);
}

status_t Parcel::writeByteArray(size_t length, const uint8_t* bytes) {
    // Null is sent as length -1, which readByteArray turns into an empty vector, just like length
    // 0.
    if (bytes == nullptr) return writeInt32(-1);
    if (length > size_t(INT32_MAX)) return BAD_VALUE;
    writeInt32(int32_t(length));
    return writeAligned(bytes, length);
}

status_t Parcel::writeString16(const String16& str) {
    // Keeps the byte count within int32_t: 1073741822 units plus the terminator make 2147483646
    // bytes.
    if (str.size() > size_t(INT32_MAX / 2 - 1)) return BAD_VALUE;
    writeInt32(int32_t(str.size()));
    return writeAligned(str.string(), (str.size() + 1) * sizeof(char16_t));
}

status_t Parcel::writeInterfaceToken(const String16& descriptor) {
    return writeString16(descriptor);
}

status_t Parcel::writeObject(Object object) {
    // Taken before the writes move the cursor: readObject accepts the slot only at this very
    // offset.
    object.offset = mPos;
    const uint32_t index = uint32_t(mObjects.size());
    const uint32_t tag = object.tag;
    mObjects.push_back(std::move(object));
    writeUint32(tag);
    return writeUint32(index);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
    // A null binder gets no entry in mObjects; readObject knows it by its tag alone.
    if (binder == nullptr) {
        writeUint32(kTagNullBinder);
        return writeUint32(0);
    }
    Object object;
    object.tag = kTagBinder;
    object.binder = binder;
    return writeObject(std::move(object));
}

// Without takeOwnership the parcel merely borrows fd, which must then stay open for as long as the
// parcel's descriptor is used.
status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    if (fd < 0) return BAD_VALUE;
    if (takeOwnership) mOwnedFds.emplace_back(fd);
    Object object;
    object.tag = kTagFd;
    object.fd = fd;
    return writeObject(std::move(object));
}

status_t Parcel::writeDupFileDescriptor(int fd) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -errno;
    // The parcel owns the copy, so the caller may close its own fd at once.
    return writeFileDescriptor(copy, true);
}

status_t Parcel::readInt32(int32_t* out) const {
    return readAligned(out, sizeof(*out));
}
status_t Parcel::readUint32(uint32_t* out) const {
    return readAligned(out, sizeof(*out));
}
status_t Parcel::readInt64(int64_t* out) const {
    return readAligned(out, sizeof(*out));
}
status_t Parcel::readUint64(uint64_t* out) const {
    return readAligned(out, sizeof(*out));
}

status_t Parcel::readBool(bool* out) const {
    int32_t value = 0;
    const status_t status = readInt32(&value);
    *out = status == OK && value != 0;
    return status;
}

status_t Parcel::readByteArray(std::vector<uint8_t>* out) const {
    out->clear();
    const size_t start = mPos;
    int32_t length = 0;
    status_t status = readInt32(&length);
    if (status != OK) return status;
    if (length < 0) return OK;
    // Bounds the allocation below but ignores padding: length 5 with 5 bytes left passes here,
    // then readAligned wants 8 and fails, and the cursor goes back to the length.
    if (size_t(length) > dataAvail()) {
        mPos = start;
        mReadError = true;
        return NOT_ENOUGH_DATA;
    }
    if (length == 0) return OK;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    status = readAligned(bytes.data(), bytes.size());
    if (status != OK) {
        mPos = start;
        return status;
    }
    *out = std::move(bytes);
    return OK;
}

status_t Parcel::readString16(String16* out) const {
    *out = String16();
    const size_t start = mPos;
    int32_t length = 0;
    status_t status = readInt32(&length);
    if (status != OK) return status;
    if (length < 0) return OK;
    // Checked before any allocation: a length from the wire is not to be trusted.
    if (size_t(length) >= dataAvail() / sizeof(char16_t)) {
        mPos = start;
        mReadError = true;
        return NOT_ENOUGH_DATA;
    }
    // One unit more than length, for the terminator, which the >= above left room for: length 3
    // needs 8 bytes, and with 6 left 3 >= 3 is refused.
    std::u16string units(size_t(length) + 1, u'\0');
    status = readAligned(units.data(), units.size() * sizeof(char16_t));
    // Only the last unit must be NUL; one inside the string is kept, since the length decides.
    if (status == OK && units.back() != u'\0') {
        mReadError = true;
        status = BAD_VALUE;
    }
    if (status != OK) {
        mPos = start;
        return status;
    }
    units.pop_back();
    *out = String16(units.data(), units.size());
    return OK;
}

bool Parcel::enforceInterface(const String16& descriptor) const {
    String16 token;
    return readString16(&token) == OK && sameString16(token, descriptor);
}

// Null with *status untouched means a null binder, so callers start from OK. The pointer leads
// into mObjects and is good only until that vector changes.
const Parcel::Object* Parcel::readObject(uint32_t expectedTag, status_t* status) const {
    const size_t at = mPos;
    if (at > mData.size() || mData.size() - at < kObjectSize) {
        mReadError = true;
        *status = NOT_ENOUGH_DATA;
        return nullptr;
    }
    uint32_t tag = 0;
    uint32_t index = 0;
    std::memcpy(&tag, mData.data() + at, sizeof(tag));
    std::memcpy(&index, mData.data() + at + sizeof(tag), sizeof(index));
    mPos = at + kObjectSize;
    if (expectedTag == kTagBinder && tag == kTagNullBinder) return nullptr;
    // Bytes that merely look like a slot are refused: a descriptor tag with index 0 read at offset
    // 12 fails when object 0 was recorded at offset 0.
    const bool recorded =
            index < mObjects.size() && mObjects[index].offset == at && mObjects[index].tag == tag;
    if (tag != expectedTag || !recorded) {
        mReadError = true;
        *status = BAD_TYPE;
        return nullptr;
    }
    return &mObjects[index];
}

status_t Parcel::readStrongBinder(sp<IBinder>* out) const {
    status_t status = OK;
    const Object* object = readObject(kTagBinder, &status);
    *out = object != nullptr ? object->binder : nullptr;
    return status;
}

// Hands out the stored descriptor number, not a duplicate: if the parcel owns it, freeData closes
// it under the caller.
status_t Parcel::readFileDescriptor(int* out) const {
    status_t status = OK;
    const Object* object = readObject(kTagFd, &status);
    *out = object != nullptr ? object->fd : -1;
    return status;
}

// The overloads that return a value drop the status: a failed read looks like 0, false, empty,
// null or -1, and only mReadError tells the difference.
int32_t Parcel::readInt32() const {
    int32_t value = 0;
    readInt32(&value);
    return value;
}

uint32_t Parcel::readUint32() const {
    uint32_t value = 0;
    readUint32(&value);
    return value;
}

int64_t Parcel::readInt64() const {
    int64_t value = 0;
    readInt64(&value);
    return value;
}

bool Parcel::readBool() const {
    bool value = false;
    readBool(&value);
    return value;
}

String16 Parcel::readString16() const {
    String16 value;
    readString16(&value);
    return value;
}

sp<IBinder> Parcel::readStrongBinder() const {
    sp<IBinder> value;
    readStrongBinder(&value);
    return value;
}

int Parcel::readFileDescriptor() const {
    int fd = -1;
    readFileDescriptor(&fd);
    return fd;
}

}  // namespace android
