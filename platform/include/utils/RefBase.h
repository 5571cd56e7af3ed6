// Reference counting: objects that live as long as they have strong references, and weak
// references that can be promoted to strong ones while the object still lives.
#pragma once

#include <atomic>
#include <cstdint>

#include <utils/StrongPointer.h>

namespace android {

class RefBase {
  public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    int32_t getStrongCount() const;

    // The part of an object that outlives it while weak references remain.
    class weakref_type {
      public:
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference if the object still lives; false once it is gone.
        bool attemptIncStrong(const void* id);
        RefBase* refBase() const;
        int32_t getWeakCount() const;
    };

    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

  protected:
    RefBase();
    virtual ~RefBase();

    virtual void onFirstRef() {}
    virtual void onLastStrongRef(const void* /*id*/) {}

  private:
    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    class weakref_impl;
    weakref_impl* const mRefs;
};

template <typename T>
class wp {
  public:
    using weakref_type = RefBase::weakref_type;

    wp() : m_ptr(nullptr), m_refs(nullptr) {}
    wp(T* other) : m_ptr(other), m_refs(other ? other->createWeak(this) : nullptr) {}
    wp(const wp<T>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_refs) m_refs->incWeak(this);
    }
    wp(const sp<T>& other) : wp(other.get()) {}
    template <typename U>
    wp(const wp<U>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_refs) m_refs->incWeak(this);
    }
    template <typename U>
    wp(const sp<U>& other) : wp(static_cast<T*>(other.get())) {}
    ~wp() {
        if (m_refs) m_refs->decWeak(this);
    }

    wp& operator=(const wp<T>& other) {
        if (other.m_refs) other.m_refs->incWeak(this);
        if (m_refs) m_refs->decWeak(this);
        m_ptr = other.m_ptr;
        m_refs = other.m_refs;
        return *this;
    }
    wp& operator=(T* other) { return *this = wp<T>(other); }
    wp& operator=(const sp<T>& other) { return *this = wp<T>(other); }

    sp<T> promote() const {
        sp<T> result;
        if (m_ptr && m_refs->attemptIncStrong(&result)) result.adoptStrong(m_ptr);
        return result;
    }
    void clear() { *this = wp<T>(); }

    // The raw pointer, for identity comparisons only: the object may be gone.
    T* unsafe_get() const { return m_ptr; }
    weakref_type* get_refs() const { return m_refs; }

    bool operator==(const wp<T>& o) const { return m_ptr == o.m_ptr; }
    bool operator!=(const wp<T>& o) const { return m_ptr != o.m_ptr; }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator!=(const T* o) const { return m_ptr != o; }

  private:
    template <typename Y>
    friend class wp;

    T* m_ptr;
    weakref_type* m_refs;
};

}  // namespace android
