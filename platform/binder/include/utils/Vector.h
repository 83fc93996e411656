// The platform's growable array, as far as its callers here use it. Its
// storage comes from malloc and an index past the end stops the process, as
// on the platform, so a program that only holds, reads or drops a Vector
// needs no C++ runtime library of its own.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace android {

namespace vector_detail {

template <typename T>
struct MallocAllocator {
    using value_type = T;
    MallocAllocator() = default;
    template <typename U>
    MallocAllocator(const MallocAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = n <= SIZE_MAX / sizeof(T) ? malloc(n * sizeof(T)) : nullptr;
        if (!p) abort();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { free(p); }
    template <typename U>
    bool operator==(const MallocAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const MallocAllocator<U>&) const {
        return false;
    }
};

}  // namespace vector_detail

template <typename T>
class Vector {
    using Items = std::vector<T, vector_detail::MallocAllocator<T>>;

  public:
    size_t size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }
    const T& itemAt(size_t index) const { return mItems[checked(index)]; }
    const T& operator[](size_t index) const { return mItems[checked(index)]; }
    T& editItemAt(size_t index) { return mItems[checked(index)]; }
    // Returns the index of the new item, like the platform's add().
    ssize_t add(const T& item) {
        mItems.push_back(item);
        return static_cast<ssize_t>(mItems.size() - 1);
    }
    void push_back(const T& item) { mItems.push_back(item); }
    void clear() { mItems.clear(); }

    typename Items::const_iterator begin() const { return mItems.begin(); }
    typename Items::const_iterator end() const { return mItems.end(); }

  private:
    size_t checked(size_t index) const {
        if (index >= mItems.size()) abort();
        return index;
    }

    Items mItems;
};

}  // namespace android
