// The process's pool of plug-in copies: more callers than copies, each
// copy called on one thread of its own and by one caller at a time, the
// callers' side files put on a copy only when it holds another's, and a
// loader that refuses a copy making the callers wait rather than fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "control/pool.h"
#include "host/limits.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

using control::CopyPool;
using control::CopyRequest;
using control::PluginCopy;

CopyRequest plain(const std::string &holds = "") {
    CopyRequest r;
    r.plugin = plugin_path();
    r.source = "pool-test";
    r.holds = holds;
    r.put = [](PluginCopy &) {};
    return r;
}

TEST(CopyPool, MoreCallersThanCopiesEachCopyOnOneThreadOneCallAtATime) {
    CopyPool pool(2);
    std::mutex m;
    std::map<const EditorHost *, std::set<std::thread::id>> threads;
    std::map<const EditorHost *, int> inside;
    int overlaps = 0, frames = 0;
    std::vector<std::thread> callers;
    for (int c = 0; c < 6; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < 20; ++i) {
                CopyRequest r = plain();
                r.work = [&](PluginCopy &copy) {
                    {
                        std::lock_guard<std::mutex> lock(m);
                        threads[copy.host.get()].insert(std::this_thread::get_id());
                        if (inside[copy.host.get()]++ > 0) ++overlaps;
                    }
                    // A frame's pass, the copy's own.
                    Frame f(64, 36);
                    copy.host->set_track(TRACK_SPEED, 100 + c);
                    EXPECT_TRUE(copy.host->process(f, i));
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    std::lock_guard<std::mutex> lock(m);
                    --inside[copy.host.get()];
                    ++frames;
                };
                pool.run(r);
            }
        });
    }
    for (std::thread &t : callers) t.join();
    EXPECT_EQ(frames, 120);
    EXPECT_EQ(overlaps, 0);
    // Two copies (one in an address-sanitizer build).
    EXPECT_EQ(pool.loaded(), pool.room());
    EXPECT_EQ(threads.size(), static_cast<size_t>(pool.room()));
    for (const auto &[host, ids] : threads) EXPECT_EQ(ids.size(), 1u) << "a copy called from more than one thread";
}

TEST(CopyPool, SideFilesArePutOnlyOnACopyThatHoldsAnothersAndAgainAfterAFailedPut) {
    CopyPool pool(1);
    std::vector<std::string> puts;
    auto request = [&](const std::string &holds, bool fail = false) {
        CopyRequest r = plain(holds);
        r.put = [&puts, holds, fail](PluginCopy &) {
            puts.push_back(holds);
            if (fail) throw std::runtime_error("refused");
        };
        return r;
    };
    struct Case {
        const char *holds;
        bool fail;
        bool put;  // put expected
    };
    const Case cases[] = {
        {"a", false, true}, {"a", false, false}, {"b", false, true}, {"a", false, true},
        {"c", true, true},  {"c", false, true},  {"c", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.holds);
        const size_t before = puts.size();
        if (c.fail)
            EXPECT_THROW(pool.run(request(c.holds, true)), std::runtime_error);
        else
            EXPECT_NO_THROW(pool.run(request(c.holds)));
        EXPECT_EQ(puts.size() - before, c.put ? 1u : 0u);
    }
}

TEST(CopyPool, AFileThatIsNoPluginFailsWithTheLoadersReason) {
    CopyPool pool(2);
    CopyRequest r = plain();
    r.plugin = "/dev/null/none.so";
    try {
        pool.run(r);
        ADD_FAILURE() << "no failure";
    } catch (const control::CopyError &e) {
        EXPECT_NE(std::string(e.what()).find("/dev/null/none.so"), std::string::npos) << e.what();
    }
    EXPECT_EQ(pool.loaded(), 0);
}

// A pool allowed more copies than the loader takes (a process has room for
// only about a dozen namespaces): once the loader refuses one, the callers
// past it wait for a copy and none fails.
TEST(CopyPool, CallersPastWhatTheLoaderTakesWaitForACopy) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-sanitizer build loads one copy";
#endif
    constexpr int kCallers = 20;
    CopyPool pool(kCallers);
    std::atomic<int> in_work{0}, done{0}, failed{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&] {
            CopyRequest r = plain();
            // Each copy held until every copy the pool can load is held, so
            // that the pool is made to load as many as it may.
            r.work = [&](PluginCopy &) {
                ++in_work;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (in_work < pool.room() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            try {
                pool.run(r);
                ++done;
            } catch (const std::exception &e) {
                ++failed;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (std::thread &t : callers) t.join();
    EXPECT_EQ(done, kCallers);
    EXPECT_EQ(failed, 0);
    EXPECT_LT(pool.room(), kCallers) << "the loader took every copy: nothing was refused";
    EXPECT_EQ(pool.loaded(), pool.room());
    std::printf("copies loaded before the loader refused one: %d\n", pool.loaded());
}

}  // namespace
}  // namespace velkaro::testing
