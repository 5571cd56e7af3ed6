// A block of shared memory that can be handed between processes by its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include <binder/IInterface.h>

namespace android {

class IMemoryHeap : public IInterface {
  public:
    DECLARE_META_INTERFACE(MemoryHeap)

    // The descriptor of the memory, owned by the heap; -1 when the heap could not be made.
    virtual int getHeapID() const = 0;
    virtual void* getBase() const = 0;
    virtual size_t getSize() const = 0;
    virtual uint32_t getFlags() const = 0;

    enum { HEAP_ID = IBinder::FIRST_CALL_TRANSACTION };
};

class BnMemoryHeap : public BnInterface<IMemoryHeap> {
  protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

}  // namespace android
