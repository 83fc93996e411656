// The platform's growable array, as far as its callers here use it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace android {

template <typename T>
class Vector {
  public:
    size_t size() const { return mItems.size(); }
    bool isEmpty() const { return mItems.empty(); }
    const T& itemAt(size_t index) const { return mItems.at(index); }
    const T& operator[](size_t index) const { return mItems.at(index); }
    T& editItemAt(size_t index) { return mItems.at(index); }
    // Returns the index of the new item, like the platform's add().
    ssize_t add(const T& item) {
        mItems.push_back(item);
        return static_cast<ssize_t>(mItems.size() - 1);
    }
    void push_back(const T& item) { mItems.push_back(item); }
    void clear() { mItems.clear(); }

    typename std::vector<T>::const_iterator begin() const { return mItems.begin(); }
    typename std::vector<T>::const_iterator end() const { return mItems.end(); }

  private:
    std::vector<T> mItems;
};

}  // namespace android
