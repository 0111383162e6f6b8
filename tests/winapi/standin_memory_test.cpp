// The stand-in's VirtualAlloc failures on request: by the order of the
// calls, and by the size of the one request named.
#include <gtest/gtest.h>

#include "winapi/standin.h"

namespace {

class StandinMemory : public ::testing::Test {
protected:
    void SetUp() override { standin_reset(); }
    void TearDown() override { standin_reset(); }

    static void *obtain(SIZE_T size) { return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE); }
    static void release(void *p) {
        if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
    }
};

TEST_F(StandinMemory, TheNamedSizeFailsOnceWhereverItComes) {
    standin_fail_alloc_of_size(8192);
    void *before = obtain(4096);
    void *named = obtain(8192);
    void *again = obtain(8192);
    EXPECT_NE(before, nullptr);
    EXPECT_EQ(named, nullptr);
    EXPECT_NE(again, nullptr);  // only the next request of that size
    EXPECT_EQ(standin_alloc_calls(), 3);
    release(before);
    release(again);
    EXPECT_EQ(standin_live_blocks(), 0);
    EXPECT_EQ(standin_bad_frees(), 0);
}

TEST_F(StandinMemory, ResetForgetsTheNamedSize) {
    standin_fail_alloc_of_size(4096);
    standin_reset();
    void *p = obtain(4096);
    EXPECT_NE(p, nullptr);
    release(p);
}

TEST_F(StandinMemory, TheNthCallFails) {
    standin_fail_alloc(2);
    void *first = obtain(4096);
    void *second = obtain(4096);
    void *third = obtain(4096);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    release(first);
    release(third);
}

}  // namespace
