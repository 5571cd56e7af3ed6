// Anonymous shared memory, mapped into this process and shareable by descriptor.
#pragma once

#include <android-base/unique_fd.h>
#include <binder/IMemory.h>

namespace android {

class MemoryHeapBase : public BnMemoryHeap {
  public:
    // A memfd named name of size bytes, mapped read-write. A size of 0, or any failure, gives
    // a heap whose getHeapID() is -1 and whose base is null.
    explicit MemoryHeapBase(size_t size, uint32_t flags = 0, const char* name = nullptr);

    int getHeapID() const override { return mFd.get(); }
    void* getBase() const override { return mBase; }
    size_t getSize() const override { return mSize; }
    uint32_t getFlags() const override { return mFlags; }
    const char* getName() const { return mName.c_str(); }

  protected:
    ~MemoryHeapBase() override;

  private:
    base::unique_fd mFd;
    void* mBase = nullptr;
    size_t mSize = 0;
    uint32_t mFlags;
    String8 mName;
};

}  // namespace android
