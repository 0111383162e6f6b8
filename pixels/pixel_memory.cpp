// Frame memory (pixel_memory.h): blocks of two huge pages (4 MiB) or more
// mapped on their own on Linux, a huge page larger than asked so that one
// can start on a huge-page boundary, the ends given back at once and the
// rest offered huge pages; smaller blocks, other systems and sanitizer
// builds on the heap.
#include "pixels/pixel_memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELKARO_HEAP_PIXELS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VELKARO_HEAP_PIXELS 1
#endif
#endif
#if !defined(__linux__) || !defined(MADV_HUGEPAGE)
#define VELKARO_HEAP_PIXELS 1
#endif

namespace velkaro {

#ifndef VELKARO_HEAP_PIXELS
namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below two huge pages a block gains little and would waste most of one.
constexpr size_t kMappedFrom = 2 * kHugePage;

size_t whole_pages(size_t bytes) {
    const long p = sysconf(_SC_PAGESIZE);
    const size_t page = p > 0 ? static_cast<size_t>(p) : 4096;
    return (bytes + page - 1) / page * page;
}

}  // namespace
#endif

bool pixels_mapped_alone(size_t bytes) {
#ifdef VELKARO_HEAP_PIXELS
    (void)bytes;
    return false;
#else
    return bytes >= kMappedFrom;
#endif
}

void *allocate_pixels(size_t bytes) {
#ifdef VELKARO_HEAP_PIXELS
    return ::operator new(bytes);
#else
    if (!pixels_mapped_alone(bytes)) return ::operator new(bytes);
    // Mapped a huge page larger, so that a huge-page boundary can start it;
    // the ends outside the block are given back at once.
    if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const size_t span = bytes + kHugePage;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t at = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = (at + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
    const size_t head = start - at;
    const size_t used = whole_pages(bytes);  // munmap takes whole pages
    if (head > 0) munmap(m, head);
    if (span - head > used) munmap(reinterpret_cast<char *>(start) + used, span - head - used);
    // Only advice: without huge pages the block is ordinary memory.
    madvise(reinterpret_cast<void *>(start), used, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(start);
#endif
}

void free_pixels(void *p, size_t bytes) noexcept {
    if (p == nullptr) return;
    if (!pixels_mapped_alone(bytes)) {
        ::operator delete(p);
        return;
    }
#ifndef VELKARO_HEAP_PIXELS
    munmap(p, whole_pages(bytes));
#endif
}

}  // namespace velkaro
