// A parcel: the bytes of one binder transaction or reply, with the objects (binders and file
// descriptors) that travel inside it.
//
// Layout: every value is stored little-endian at a 4-byte aligned position.
//   int32, uint32, bool ........ 4 bytes (a bool is 0 or 1)
//   int64, uint64 .............. 8 bytes
//   byte array ................. int32 length (-1 for none), then the bytes, zero-padded to 4
//   String16 ................... int32 length in UTF-16 units (-1 for none), then the units and a
//                                terminating 0 unit, zero-padded to 4
//   interface token ............ the descriptor as a String16
//   object (binder or fd) ...... uint32 kind tag, uint32 index into the parcel's object table
// An object tag in the bytes counts only where the object table records an object at that very
// position, so plain bytes can never be read back as a binder or a descriptor; and a plain read
// over an object's bytes fails with BAD_TYPE, so an object can never be read back as a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

namespace android {

class IBinder;

class Parcel {
  public:
    // Kind tags of the objects in the bytes.
    static constexpr uint32_t kTagNullBinder = 0x4e554c4c;  // "NULL"
    static constexpr uint32_t kTagBinder = 0x424e4452;      // "BNDR"
    static constexpr uint32_t kTagFd = 0x46442020;          // "FD  "
    // Bytes of an object in the data: its tag and its index.
    static constexpr size_t kObjectSize = 8;

    // One entry of the object table. It names a descriptor without owning it: what a parcel
    // owns, it holds apart, so that an entry copied or dropped never closes anything.
    struct Object {
        uint32_t tag = 0;    // kTagBinder or kTagFd
        size_t offset = 0;   // where its tag stands in the bytes
        sp<IBinder> binder;  // for kTagBinder
        int fd = -1;         // for kTagFd
    };

    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const { return mData.data(); }
    size_t dataSize() const { return mData.size(); }
    size_t dataAvail() const { return mData.size() - mPos; }
    size_t dataPosition() const { return mPos; }
    void setDataPosition(size_t pos) const;
    // Replaces the contents with plain bytes (no objects) and rewinds.
    status_t setData(const uint8_t* data, size_t size);
    void freeData();

    status_t writeInt32(int32_t value);
    status_t writeUint32(uint32_t value);
    status_t writeInt64(int64_t value);
    status_t writeUint64(uint64_t value);
    status_t writeBool(bool value);
    status_t writeByteArray(size_t length, const uint8_t* bytes);
    status_t writeString16(const String16& str);
    status_t writeInterfaceToken(const String16& descriptor);
    status_t writeStrongBinder(const sp<IBinder>& binder);
    // The parcel refers to fd; it closes it only when takeOwnership is set.
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    // The parcel keeps a duplicate of fd of its own.
    status_t writeDupFileDescriptor(int fd);

    // Each read returns NOT_ENOUGH_DATA past the end and BAD_TYPE for an object of the wrong
    // kind; the out-value is then set to a defined value (0, false, empty, null, -1).
    status_t readInt32(int32_t* out) const;
    status_t readUint32(uint32_t* out) const;
    status_t readInt64(int64_t* out) const;
    status_t readUint64(uint64_t* out) const;
    status_t readBool(bool* out) const;
    status_t readByteArray(std::vector<uint8_t>* out) const;
    status_t readString16(String16* out) const;
    status_t readStrongBinder(sp<IBinder>* out) const;
    // The descriptor stays the parcel's: dup it to keep it.
    status_t readFileDescriptor(int* out) const;

    int32_t readInt32() const;
    uint32_t readUint32() const;
    int64_t readInt64() const;
    bool readBool() const;
    String16 readString16() const;
    sp<IBinder> readStrongBinder() const;
    // -1 when the next value is no descriptor; the descriptor stays the parcel's.
    int readFileDescriptor() const;

    // True when the next value is the token of descriptor; consumes it either way.
    bool enforceInterface(const String16& descriptor) const;
    // True once a read ran past the end or met an object of the wrong kind.
    bool hasReadError() const { return mReadError; }
    // Binders and descriptors in the parcel.
    size_t objectsCount() const { return mObjects.size(); }

    // Transport side: the object table, and a parcel rebuilt from bytes and objects that a
    // transport has already translated for this process. ownedFds are descriptors that objects
    // name and that the parcel takes over: they close with it.
    const std::vector<Object>& objects() const { return mObjects; }
    status_t setDataAndObjects(const uint8_t* data, size_t size, std::vector<Object> objects,
                               std::vector<base::unique_fd> ownedFds = {});

  private:
    status_t writeAligned(const void* bytes, size_t size);
    status_t readAligned(void* bytes, size_t size) const;
    status_t writeObject(Object object);
    const Object* readObject(uint32_t expectedTag, status_t* status) const;

    std::vector<uint8_t> mData;
    std::vector<Object> mObjects;
    std::vector<base::unique_fd> mOwnedFds;
    mutable size_t mPos = 0;
    mutable bool mReadError = false;
};

}  // namespace android
