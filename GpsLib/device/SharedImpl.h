// Shared ownership of a device's implementation object.
//
// A device facade holds one raw pointer `impl`; copies of a facade share the
// object it points to. The object is created as a SharedImpl<T>, which adds a
// reference count behind T, so that it is deleted exactly once: when the last
// facade that refers to it lets go. Only facades create these objects, so
// every T* handed to Retain/Release really is the base of a SharedImpl<T>.
#pragma once

#include <atomic>
#include <new>

namespace GPS {
namespace detail {

template <class T>
class SharedImpl final : public T {
public:
    // A new object with one reference, or null when the allocation fails.
    static T* Create() noexcept { return new (std::nothrow) SharedImpl(); }

    // Adds a reference to `p` (null is allowed and ignored).
    static void Retain(T* p) noexcept {
        if (p != nullptr) static_cast<SharedImpl*>(p)->refs_.fetch_add(1, std::memory_order_relaxed);
    }

    // Drops the reference held through `p`, deletes the object when it was
    // the last one, and sets `p` to null.
    static void Release(T*& p) noexcept {
        if (p == nullptr) return;
        SharedImpl* self = static_cast<SharedImpl*>(p);
        p = nullptr;
        if (self->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete self;
    }

    // Makes `target` refer to what `source` refers to, releasing what `target`
    // held before. Safe when both already refer to the same object.
    static void Assign(T*& target, T* source) noexcept {
        Retain(source);
        Release(target);
        target = source;
    }

private:
    SharedImpl() = default;
    std::atomic<long> refs_{1};
};

}  // namespace detail
}  // namespace GPS
