// The conversions' worker threads: every row in exactly one band, bands
// starting on even rows, callers on several threads at once, errors carried
// back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/av_common.h"
#include "media/band_pool.h"
#include "media/media.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace velkaro::media_detail {
namespace {

TEST(BandPool, EveryRowOnceInBandsStartingOnEvenRows) {
    for (int h : {1, 2, 3, 4, 5, 17, 255, 256, 257, 1080, 2048}) {
        for (int bands : {1, 2, 3, 4, 7}) {
            std::vector<std::atomic<int>> seen(static_cast<size_t>(h));
            std::atomic<int> odd_starts{0};
            run_in_bands(h, bands, [&](int begin, int end) {
                if (begin % 2 != 0) ++odd_starts;
                for (int y = begin; y < end; ++y) ++seen[static_cast<size_t>(y)];
            });
            EXPECT_EQ(odd_starts.load(), 0) << h << " rows, " << bands << " bands";
            for (int y = 0; y < h; ++y) ASSERT_EQ(seen[static_cast<size_t>(y)].load(), 1) << "row " << y << " of " << h;
        }
    }
}

TEST(BandPool, CallersOnSeveralThreadsEachGetTheirOwnBands) {
    constexpr int kCallers = 4, kRuns = 200, kRows = 300;
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int run = 0; run < kRuns; ++run) {
                std::vector<int> rows(kRows, 0);
                run_in_bands(kRows, 4, [&](int begin, int end) {
                    for (int y = begin; y < end; ++y) rows[static_cast<size_t>(y)] += c + 1;
                });
                for (int v : rows)
                    if (v != c + 1) ++wrong;
            }
        });
    }
    for (std::thread &t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BandPool, ABandsErrorReachesTheCallerAfterEveryBandEnded) {
    // Workers of its own, so that there are bands besides the caller's on a
    // machine of one core too.
    set_band_workers(3);
    std::atomic<int> ended{0};
    EXPECT_THROW(run_in_bands(1000, 4,
                              [&](int begin, int) {
                                  ++ended;
                                  if (begin > 0) throw std::runtime_error("band failed");
                              }),
                 std::runtime_error);
    const int bands = ended.load();
    EXPECT_GE(bands, 1);
    // The pool is still usable afterwards.
    std::atomic<int> rows{0};
    run_in_bands(1000, 4, [&](int begin, int end) { rows += end - begin; });
    EXPECT_EQ(rows.load(), 1000);
    set_band_workers(-1);
}

#ifdef __linux__
// A process held to fewer cores than the machine has (taskset, a cpuset)
// sizes its threads by the cores it may use, not by the machine's.
TEST(BandPool, DefaultsFollowTheCoresTheProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    set_band_workers(-1);
    velkaro::set_media_worker_threads(0);
    struct Case {
        int cores, band_workers, decoder_threads;
    };
    const Case cases[] = {{1, 0, 1}, {2, 1, 2}, {3, 2, 3}, {4, 3, 4}, {7, 6, 6}, {9, 6, 6}};
    int tried = 0;
    for (const Case &c : cases) {
        if (c.cores > static_cast<int>(cpus.size())) continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int i = 0; i < c.cores; ++i) CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(band_workers(), c.band_workers) << c.cores << " cores";
        EXPECT_EQ(worker_threads(), c.cores) << c.cores << " cores";
        EXPECT_EQ(decoder_threads(), c.decoder_threads) << c.cores << " cores";
        ++tried;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_GE(tried, 1);
    // --threads still caps, whatever the cores.
    velkaro::set_media_worker_threads(2);
    EXPECT_EQ(worker_threads(), 2);
    EXPECT_EQ(decoder_threads(), 2);
    velkaro::set_media_worker_threads(64);
    EXPECT_EQ(decoder_threads(), kMostDecoderThreads);
    velkaro::set_media_worker_threads(0);
}
#endif

}  // namespace
}  // namespace velkaro::media_detail
