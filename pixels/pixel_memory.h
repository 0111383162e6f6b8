// Memory for frames of the editor's pixels.  A frame is big (12 MB at
// 1920x1080, 48 MB at 4096x2048) and every pass walks it end to end, so on
// Linux a big one is mapped on its own and offered huge pages: a pass then
// takes a few TLB misses a frame instead of thousands, and the first touch
// a handful of page faults.  Small blocks, other systems and sanitizer
// builds (whose bounds checks want the heap) take the ordinary heap.
#ifndef VELKARO_PIXELS_PIXEL_MEMORY_H
#define VELKARO_PIXELS_PIXEL_MEMORY_H

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "host/filter_abi.h"

namespace velkaro {

// `bytes` of memory aligned for any pixel type; throws std::bad_alloc.
void *allocate_pixels(size_t bytes);
// Gives back a block from allocate_pixels, with the same size.
void free_pixels(void *p, size_t bytes) noexcept;
// Whether blocks of `bytes` are mapped on their own (for the tests).
bool pixels_mapped_alone(size_t bytes);

template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U> &) noexcept {}
    T *allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T *>(allocate_pixels(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept { free_pixels(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PixelAllocator<U> &) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const PixelAllocator<U> &) const noexcept {
        return false;
    }
};

using PixelVector = std::vector<PIXEL_YC, PixelAllocator<PIXEL_YC>>;

}  // namespace velkaro

#endif
