// Stand-in for VirtualAlloc / VirtualFree: anonymous private mappings, which
// come zero-filled and committed as the real calls' MEM_COMMIT does.
#include "winapi/standin.h"

#include <sys/mman.h>

#include <map>
#include <mutex>

namespace {

struct MemoryLedger {
    std::mutex lock;
    std::map<void *, size_t> blocks;
    int calls = 0;
    int fail_at = 0;  // absolute call number that fails, 0 = none
    size_t fail_size = 0;  // the size whose next request fails, 0 = none
    int bad_frees = 0;
};

MemoryLedger &ledger() {
    static MemoryLedger l;
    return l;
}

}  // namespace

extern "C" {

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    ++l.calls;
    if (l.fail_at != 0 && l.calls == l.fail_at) {
        l.fail_at = 0;
        return nullptr;
    }
    if (l.fail_size != 0 && size == l.fail_size) {
        l.fail_size = 0;
        return nullptr;
    }
    // Only what the plug-in needs: a fresh committed read-write block.
    if (address != nullptr || size == 0 || (type & MEM_COMMIT) == 0 || protect != PAGE_READWRITE)
        return nullptr;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    // The plug-in's work buffers are frame-sized: huge pages where the
    // kernel has them, as for the host's frames.
    if (size >= (SIZE_T(4) << 20)) madvise(p, size, MADV_HUGEPAGE);
#endif
    l.blocks[p] = size;
    return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    auto it = l.blocks.find(address);
    // MEM_RELEASE wants the base address and a size of 0, as on Windows.
    if (it == l.blocks.end() || size != 0 || type != MEM_RELEASE) {
        ++l.bad_frees;
        return FALSE;
    }
    munmap(it->first, it->second);
    l.blocks.erase(it);
    return TRUE;
}

void standin_fail_alloc(int n) {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    l.fail_at = n > 0 ? l.calls + n : 0;
}

void standin_fail_alloc_of_size(SIZE_T size) {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    l.fail_size = size;
}

int standin_alloc_calls(void) {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.calls;
}

int standin_live_blocks(void) {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    return static_cast<int>(l.blocks.size());
}

int standin_bad_frees(void) {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.bad_frees;
}

void standin_reset_memory_counters() {
    MemoryLedger &l = ledger();
    std::lock_guard<std::mutex> guard(l.lock);
    l.calls = 0;
    l.fail_at = 0;
    l.fail_size = 0;
    l.bad_frees = 0;
}

}  // extern "C"
