/*
 * Shared memory backed by an anonymous file, which another process can map from the descriptor
 * sent in reply to HEAP_ID. The constructor cannot return an error, so a heap that failed to set
 * up is left without descriptor, base or size.
 */
#include <binder/MemoryHeapBase.h>

#include <sys/mman.h>
#include <unistd.h>

#include <binder/Parcel.h>

namespace android {

IMPLEMENT_LOCAL_META_INTERFACE(MemoryHeap, "android.utils.IMemoryHeap")

status_t BnMemoryHeap::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    if (code != HEAP_ID) return BBinder::onTransact(code, data, reply, flags);
    if (!data.enforceInterface(IMemoryHeap::descriptor)) return BAD_TYPE;
    if (getHeapID() < 0) return NO_MEMORY;
    // A one-way call has no reply to carry the heap.
    if (reply == nullptr) return OK;
    // Descriptor, 64-bit size, 32-bit flags: the reader must take them in this order.
    reply->writeFileDescriptor(getHeapID());
    reply->writeUint64(getSize());
    return reply->writeUint32(getFlags());
}

MemoryHeapBase::MemoryHeapBase(size_t size, uint32_t flags, const char* name)
    : mFlags(flags), mName(name ? name : "MemoryHeapBase") {
    if (size == 0) return;
    base::unique_fd fd(memfd_create(mName.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.ok() || ftruncate(fd.get(), off_t(size)) != 0) return;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) return;
    // Members are set only once every step has succeeded; on the earlier returns the local
    // unique_fd closes the file, and the destructor finds no mapping to undo.
    mFd = std::move(fd);
    mBase = base;
    mSize = size;
}

MemoryHeapBase::~MemoryHeapBase() {
    if (mBase != nullptr) munmap(mBase, mSize);
}

}  // namespace android
