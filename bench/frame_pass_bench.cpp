// One frame pass through the plug-in, as the editor calls it, beside a plain
// copy of the same frame bytes.  Each pass takes the next frame number of a
// whole turn (0 to 359), so every angle and uncovered area is in the mean.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

using velkaro::Frame;
using velkaro::Host;
using velkaro::PluginModule;

PluginModule &plugin() {
    static std::unique_ptr<PluginModule> module = [] {
        const char *path = std::getenv("VELKARO_PLUGIN");
        std::string error;
        auto m = PluginModule::open(path ? path : VELKARO_BUILT_PLUGIN, &error);
        if (!m) {
            std::cerr << error << '\n';
            std::exit(1);
        }
        return m;
    }();
    return *module;
}

Frame test_frame(int w, int h) {
    Frame f(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.at(x, y) = PIXEL_YC{static_cast<short>((x * 3 + y) & 4095), static_cast<short>((x - y) % 2048),
                                  static_cast<short>((x + 2 * y) % 2048)};
    return f;
}

void frame_pass(benchmark::State &state, bool blend) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Host host(plugin());
    host.open_source("bench.avi");
    host.set_check(3, blend);
    host.start();
    const Frame source = test_frame(w, h);
    Frame frame = source;
    int n = 0;
    for (auto _ : state) {
        // The picture need not be fresh: the work does not depend on it.
        host.process(frame, n);
        benchmark::DoNotOptimize(frame.pixels.data());
        n = (n + 1) % 360;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 6);
}

void BM_FramePassDefault(benchmark::State &state) {
    frame_pass(state, false);
}

void BM_FramePassBlend(benchmark::State &state) {
    frame_pass(state, true);
}

void BM_FrameCopy(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Frame a = test_frame(w, h);
    Frame b(w, h);
    const size_t bytes = static_cast<size_t>(a.pitch) * h * sizeof(PIXEL_YC);
    for (auto _ : state) {
        std::memcpy(b.pixels.data(), a.pixels.data(), bytes);
        benchmark::DoNotOptimize(b.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Args({640, 480})->Args({1920, 1080})->Args({4096, 2048})->Unit(benchmark::kMicrosecond);
}

// Frame passes run whole turns: 720 or 360 frames, every angle equally often.
BENCHMARK(BM_FrameCopy)->Apply(sizes)->MinTime(0.5);
BENCHMARK(BM_FramePassDefault)->Apply(sizes)->Iterations(720);
BENCHMARK(BM_FramePassBlend)->Apply(sizes)->Iterations(360);

}  // namespace

BENCHMARK_MAIN();
