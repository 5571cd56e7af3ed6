#include <utils/RefBase.h>

#include <cstdlib>

namespace android {

namespace {
// Strong count of an object that no sp has held yet; the first incStrong replaces it by 1.
constexpr int32_t kInitialStrong = 1 << 28;
}  // namespace

// The object's counts. It outlives the object while weak references remain: the object itself
// holds one weak reference, given up in ~RefBase.
class RefBase::weakref_impl : public RefBase::weakref_type {
  public:
    explicit weakref_impl(RefBase* base) : mBase(base) {}

    std::atomic<int32_t> mStrong{kInitialStrong};
    std::atomic<int32_t> mWeak{1};
    RefBase* const mBase;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    // A live strong count here means the object was deleted while sp still held it.
    const int32_t strong = mRefs->mStrong.load(std::memory_order_relaxed);
    if (strong != 0 && strong != kInitialStrong) std::abort();
    mRefs->decWeak(this);
}

void RefBase::incStrong(const void* id) const {
    mRefs->incWeak(id);
    const int32_t previous = mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
    if (previous != kInitialStrong) return;
    mRefs->mStrong.fetch_sub(kInitialStrong, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::decStrong(const void* id) const {
    weakref_impl* const refs = mRefs;
    // acq_rel rather than release plus a fence: the same ordering, and one that
    // ThreadSanitizer can follow.
    const int32_t previous = refs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
    if (previous == 1) {
        const_cast<RefBase*>(this)->onLastStrongRef(id);
        delete this;
    }
    refs->decWeak(id);
}

int32_t RefBase::getStrongCount() const {
    const int32_t strong = mRefs->mStrong.load(std::memory_order_relaxed);
    return strong == kInitialStrong ? 0 : strong;
}

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const {
    return mRefs;
}

void RefBase::weakref_type::incWeak(const void*) {
    static_cast<weakref_impl*>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void*) {
    auto* const impl = static_cast<weakref_impl*>(this);
    if (impl->mWeak.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete impl;
    }
}

bool RefBase::weakref_type::attemptIncStrong(const void* id) {
    auto* const impl = static_cast<weakref_impl*>(this);
    int32_t current = impl->mStrong.load(std::memory_order_relaxed);
    // Once the count has reached 0 the object is being destroyed: it never comes back. An
    // object that no sp has held yet cannot be promoted either.
    while (current > 0 && current != kInitialStrong) {
        if (impl->mStrong.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
            incWeak(id);
            return true;
        }
    }
    return false;
}

RefBase* RefBase::weakref_type::refBase() const {
    return static_cast<const weakref_impl*>(this)->mBase;
}

int32_t RefBase::weakref_type::getWeakCount() const {
    return static_cast<const weakref_impl*>(this)->mWeak.load(std::memory_order_relaxed);
}

}  // namespace android
