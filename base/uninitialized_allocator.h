// An allocator whose vectors leave the elements they grow by unwritten.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace npv {

// For large tables whose new room is written in full right after: growing
// them does not zero every page on one thread first (the evaluation's
// values, first touched by the threads that evaluate them; the network
// build's links, copied side by side when their table moves).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace npv
