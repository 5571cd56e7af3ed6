// The strong pointer: holds one strong reference to a reference-counted object.
#pragma once

#include <cstddef>
#include <utility>

namespace android {

// An owning pointer that keeps the count inside the object: taking a pointer calls incStrong,
// letting go calls decStrong, and moving passes the counted reference on without touching the
// count. Every non-null m_ptr therefore stands for exactly one strong reference. The weak pointer,
// declared ahead here, is a friend because promotion hands over a reference it has already
// counted.
template <typename T>
class wp;

template <typename T>
class sp {
  public:
    sp() : m_ptr(nullptr) {}
    sp(std::nullptr_t) : m_ptr(nullptr) {}
    sp(T* other) : m_ptr(other) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(const sp<T>& other) : sp(other.m_ptr) {}
    sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U>
    sp(U* other) : sp(static_cast<T*>(other)) {}
    // The static_cast also lets a base pointer convert to a derived one, with no check at run
    // time; the caller must know the real type.
    template <typename U>
    sp(const sp<U>& other) : sp(static_cast<T*>(other.get())) {}
    // Takes over the source's reference, so the source must be nulled or its destructor would drop
    // the same reference again.
    template <typename U>
    sp(sp<U>&& other) : m_ptr(other.m_ptr) {
        other.m_ptr = nullptr;
    }
    ~sp() {
        if (m_ptr) m_ptr->decStrong(this);
    }

    sp& operator=(const sp<T>& other) {
        T* old = m_ptr;
        // The new reference is taken before the old one is dropped, so self-assignment cannot
        // bring the count to zero in between.
        if (other.m_ptr) other.m_ptr->incStrong(this);
        m_ptr = other.m_ptr;
        if (old) old->decStrong(this);
        return *this;
    }
    sp& operator=(sp<T>&& other) noexcept {
        // Without this test a self-move would null the pointer and then drop the reference.
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old) old->decStrong(this);
        }
        return *this;
    }
    sp& operator=(T* other) { return *this = sp<T>(other); }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }
    template <typename U>
    sp& operator=(const sp<U>& other) {
        return *this = sp<T>(other);
    }

    void clear() {
        // The member is nulled before decStrong, which may destroy the object and run code that
        // looks at this pointer again.
        T* old = m_ptr;
        m_ptr = nullptr;
        if (old) old->decStrong(this);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    template <typename U>
    bool operator==(const sp<U>& o) const {
        return m_ptr == o.get();
    }
    template <typename U>
    bool operator!=(const sp<U>& o) const {
        return m_ptr != o.get();
    }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator!=(const T* o) const { return m_ptr != o; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }

    template <typename U>
    static sp<T> cast(const sp<U>& other) {
        return sp<T>(static_cast<T*>(other.get()));
    }

  private:
    template <typename Y>
    friend class sp;
    template <typename Y>
    friend class wp;

    // Takes over a strong reference that was already counted (weak-to-strong promotion).
    void adoptStrong(T* ptr) { m_ptr = ptr; }

    T* m_ptr;
};

}  // namespace android
