// The allocator of FieldList nodes: every parser builds a list of fields per log entry and the
// list is gone before the next entry, so each thread keeps the nodes it released and hands them
// out again instead of going to malloc for every field.
//
// Contract:
// - Blocks come from ::operator new and go back to ::operator delete; a thread caches at most
//   kMaxCachedFieldNodes blocks of one size (the first size it releases) and frees the rest.
// - A block may be released on any thread: it joins that thread's cache. Each thread's cache is
//   freed when the thread ends; a block released after that goes straight back to the heap.
// - Stateless: all instances compare equal, so lists splice into each other freely.
#pragma once

#include <cstddef>
#include <new>

inline constexpr size_t kMaxCachedFieldNodes = 512;

namespace fieldnodes {
// A cached block of `bytes`, or a new one.
void* Take(size_t bytes);
// Caches the block of `bytes` when there is room, else frees it.
void GiveBack(void* block, size_t bytes) noexcept;
}  // namespace fieldnodes

template <class T>
class FieldNodeAllocator {
public:
    using value_type = T;

    FieldNodeAllocator() noexcept = default;
    template <class U>
    FieldNodeAllocator(const FieldNodeAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count == 1) return static_cast<T*>(fieldnodes::Take(sizeof(T)));
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }
    void deallocate(T* block, size_t count) noexcept {
        if (count == 1) {
            fieldnodes::GiveBack(block, sizeof(T));
        } else {
            ::operator delete(block);
        }
    }

    template <class U>
    bool operator==(const FieldNodeAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const FieldNodeAllocator<U>&) const noexcept {
        return false;
    }
};
