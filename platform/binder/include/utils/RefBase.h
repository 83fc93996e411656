// Reference counting for objects shared between the binder library and its
// callers. An object lives while at least one strong pointer (sp) holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace android {

// The count lives in the object and starts at 0. decStrong deletes the object when the count falls
// from 1 to 0, so an object must come from new. Copying is deleted so that a copy cannot take over
// the original's count.
class RefBase {
  public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    int32_t getStrongCount() const;

  protected:
    RefBase();
    virtual ~RefBase();

  private:
    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    mutable std::atomic<int32_t> mStrong;
};

template <typename T>
class sp {
  public:
    sp() : m_ptr(nullptr) {}
    sp(T* other) : m_ptr(other) {  // NOLINT: implicit like the platform's
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(const sp<T>& other) : sp(other.m_ptr) {}
    // Moving hands the reference over without touching the count and leaves the source null.
    sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U>
    sp(const sp<U>& other) : sp(other.get()) {}  // NOLINT: implicit upcast
    ~sp() { clear(); }

    // The copy takes its reference before the swap, and the old pointer is released only when the
    // copy is destroyed, so assigning an sp to itself leaves the count unchanged.
    sp& operator=(const sp<T>& other) {
        sp<T> copy(other);
        swap(copy);
        return *this;
    }
    sp& operator=(sp<T>&& other) noexcept {
        sp<T> moved(std::move(other));
        swap(moved);
        return *this;
    }
    sp& operator=(T* other) {
        sp<T> copy(other);
        swap(copy);
        return *this;
    }

    // m_ptr is nulled before decStrong, so this sp no longer points at the object if that call
    // deletes it.
    void clear() {
        T* old = m_ptr;
        m_ptr = nullptr;
        if (old) old->decStrong(this);
    }
    void swap(sp<T>& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }

    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator!=(const T* o) const { return m_ptr != o; }
    template <typename U>
    bool operator==(const sp<U>& o) const {
        return m_ptr == o.get();
    }
    template <typename U>
    bool operator!=(const sp<U>& o) const {
        return m_ptr != o.get();
    }

  private:
    T* m_ptr;
};

}  // namespace android
