// The render's peak memory, worked out from its frame sizes and settings,
// against the limits the process meets: refused past a stable limit, a
// warning past the memory free now.
#include <gtest/gtest.h>

#include <string>

#include "cli/memory_budget.h"
#include "common/errors.h"

namespace velkaro {
namespace {

// The ULL keeps the products below in 64 bits; 24 GB would overflow 32.
constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

// A source described only by its size and length; the other fields keep their defaults.
VideoInfo frames(int w, int h, int64_t count = 100) {
    VideoInfo v;
    v.w = w;
    v.h = h;
    v.frame_count = count;
    return v;
}

// check_memory_budget() answers in two ways: it throws UsageError to refuse, and otherwise returns
// a warning, empty when there is nothing to say. Each case therefore runs through a try block, and
// both ways out check that they were the expected one.
TEST(MemoryBudget, PastAStableLimitRefusedPastFreeMemoryWarned) {
    struct Case {
        const char *what;
        const char *output;
        // The frame size the filter works at and the output's own size. They differ only in the
        // --fit cases, 2048 against 16000.
        VideoInfo filter, own;
        int threads;
        MemoryLimits limits;
        const char *refused;  // in the message; null: not refused
        // Looked at only when the render is not refused.
        bool warned;
    };
    // The roomy base case. Each variant below copies it and changes one limit, so the outcome can
    // be put down to that limit.
    MemoryLimits machine;
    machine.total = 24 * kGiB;
    machine.available = 20 * kGiB;
    MemoryLimits busy = machine;
    busy.available = 200 * 1024 * 1024;
    MemoryLimits group = machine;
    group.cgroup = 512 * 1024 * 1024;
    MemoryLimits small_as = machine;
    small_as.address_space = 1 * kGiB;
    MemoryLimits large_as = machine;
    large_as.address_space = 16 * kGiB;
    // Free memory of 200 MB only warns, while a control group of 512 MB refuses the same render.
    // The two 16000x16000 cases differ in kind and length: 600 frames into .mkv are refused, a
    // single picture into .png is not.
    const Case cases[] = {
        {"1080p into .mkv", "out.mkv", frames(1920, 1080), frames(1920, 1080), 0, machine, nullptr, false},
        {"1080p, little memory free", "out.mkv", frames(1920, 1080), frames(1920, 1080), 0, busy, nullptr, true},
        {"1080p in a control group of 512 MB", "out.mkv", frames(1920, 1080), frames(1920, 1080), 0, group,
         "memory.max", false},
        {"1080p in 1 GB of address space", "out.mkv", frames(1920, 1080), frames(1920, 1080), 0, small_as,
         "ulimit -v", false},
        {"1080p in 16 GB of address space", "out.mkv", frames(1920, 1080), frames(1920, 1080), 0, large_as, nullptr,
         false},
        {"a 16000x16000 gif with --fit into .mkv", "out.mkv", frames(2048, 2048, 600), frames(16000, 16000, 600), 0,
         machine, "the machine has", false},
        {"a 16000x16000 picture with --fit into .png", "out.png", frames(2048, 2048, 1), frames(16000, 16000, 1), 0,
         machine, nullptr, false},
        {"4K into .mkv", "out.mkv", frames(3840, 2160), frames(3840, 2160), 0, machine, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OutputOptions s;
        // Every case leaves threads at 0 and so gets 15. A fixed count keeps the estimate from
        // depending on the machine that runs the test.
        s.threads = c.threads > 0 ? c.threads : 15;
        try {
            const std::string warning = check_memory_budget(c.output, c.filter, c.own, s, c.limits);
            // Getting here means nothing was thrown, so a case that names a refusal fails.
            EXPECT_EQ(c.refused, nullptr) << "not refused";
            EXPECT_EQ(!warning.empty(), c.warned) << warning;
            if (c.warned) { EXPECT_NE(warning.find("free now"), std::string::npos) << warning; }
        } catch (const UsageError &e) {
            // Stops the test for an unexpected refusal; going on would hand find() a null pointer.
            ASSERT_NE(c.refused, nullptr) << e.what();
            const std::string m = e.what();
            EXPECT_NE(m.find(c.refused), std::string::npos) << m;
            // Both figures, and what would help.
            EXPECT_NE(m.find("the render needs about "), std::string::npos) << m;
            EXPECT_NE(m.find("more than the "), std::string::npos) << m;
            EXPECT_NE(m.find("--threads 1"), std::string::npos) << m;
            EXPECT_NE(m.find("--preset (ultrafast"), std::string::npos) << m;
            EXPECT_NE(m.find("a smaller frame size"), std::string::npos) << m;
        }
    }
}

// Compares estimates with each other instead of with fixed figures, so the formula can be tuned as
// long as the order holds.
TEST(MemoryBudget, FewerThreadsAFasterPresetAndASmallerSizeNeedLess) {
    const VideoInfo hd = frames(1920, 1080), uhd = frames(3840, 2160);
    OutputOptions many, few, fast;
    many.threads = 16;
    few.threads = 2;
    // The same 16 threads as the base, so only the preset can make the difference.
    fast.threads = 16;
    fast.preset = "ultrafast";
    const uint64_t base = memory_need("o.mkv", uhd, uhd, many).total();
    EXPECT_LT(memory_need("o.mkv", uhd, uhd, few).total(), base);
    EXPECT_LT(memory_need("o.mkv", uhd, uhd, fast).total(), base);
    EXPECT_LT(memory_need("o.mkv", hd, hd, many).total(), base);
    // --fit: the frames scaled back up count at the output's size.
    EXPECT_GT(memory_need("o.mkv", hd, uhd, many).scaling, 0u);
    EXPECT_EQ(memory_need("o.mkv", uhd, uhd, many).scaling, 0u);
    // Uncompressed outputs hold a frame or two; x264 its look-ahead.
    EXPECT_LT(memory_need("o.y4m", hd, hd, many).total() * 3, memory_need("o.mkv", hd, hd, many).total());
}

TEST(MemoryBudget, FiguresReadAsAPersonWouldSayThem) {
    EXPECT_EQ(memory_figure(730ULL * 1024 * 1024), "730 MB");
    // The units are binary: 3 * 1024 MB / 2 = 1536 MB, which reads as 1.5 GB.
    EXPECT_EQ(memory_figure(3 * kGiB / 2), "1.5 GB");
    EXPECT_EQ(memory_figure(120 * kGiB), "120 GB");
}

}  // namespace
}  // namespace velkaro
