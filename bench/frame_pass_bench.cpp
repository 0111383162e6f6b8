// The frame pass through the plug-in, as the editor calls it, against a plain
// copy of the same frame bytes.
//
// Every iteration hands the plug-in a fresh frame, as a host does (the
// pristine picture copied into the frame first, not timed), times one pass,
// then hands over the same picture again and times a copy of it to another
// buffer.  Pass and copy thus start from the same state of the caches and
// run interleaved, so the ratio `x_copy` (pass time over copy time, summed
// over the run) holds even when the machine's speed drifts.  Each run is a
// whole turn: frame numbers 0 to 359, every angle once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor_host.h"
#include "host/limits.h"
#include "tests/support/bmp.h"

namespace {

using velkaro::Frame;
using velkaro::EditorHost;
using velkaro::LoadDialogAnswer;
using velkaro::LoadDialogRequest;
using velkaro::PluginModule;

constexpr int kTurn = 360;
constexpr int kMaskLoadButton = 40101;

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

// A 24-bit BMP mask of the frame's size that keeps an ellipse in the middle
// of each quadrant (dark) and cuts the corners away (white): the common use.
std::string ellipse_mask_bmp(int w, int h) {
    const int hw = w / 2, hh = h / 2;
    return velkaro::testing::mask_bmp(w, h, [hw, hh](int x, int y) {
               const long long ex = 2 * (x % hw) - hw, ey = 2 * (y % hh) - hh;
               const long long a = hw * 9 / 10, b = hh * 9 / 10;
               const bool keep = ex * ex * b * b + ey * ey * a * a <= a * a * b * b;
               return keep ? velkaro::testing::kDark : velkaro::testing::kLight;
           })
        .bytes();
}

void load_mask(EditorHost &host, int w, int h) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velkaro-bench-mask-" + std::to_string(w) + "x" +
                                                  std::to_string(h) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".bmp");
    {
        std::ofstream out(path, std::ios::binary);
        out << ellipse_mask_bmp(w, h);
    }
    host.init_window();
    const std::string name = path.string();
    host.on_load_dialog = [name](const LoadDialogRequest &) { return LoadDialogAnswer(name); };
    const bool loaded = host.press_button(kMaskLoadButton).result;
    std::filesystem::remove(path);
    if (!loaded) {
        std::cerr << "the mask did not load\n";
        std::exit(1);
    }
}

enum class Setting { Defaults, Blend, Mask };

void frame_pass(benchmark::State &state, Setting setting) {
    using clock = std::chrono::steady_clock;
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    EditorHost host(plugin());
    host.open_source("bench.avi");
    host.start();
    host.set_check(CHECK_BLEND, setting == Setting::Blend);
    if (setting == Setting::Mask) load_mask(host, w, h);

    const Frame pristine = test_frame(w, h);
    Frame frame = pristine;
    Frame copy = pristine;
    const size_t bytes = pristine.pixels.size() * sizeof(PIXEL_YC);
    host.process(frame, 0);  // the host's scratch frame is made and touched once

    double pass_s = 0, copy_s = 0;
    int n = 0;
    for (auto _ : state) {
        std::memcpy(frame.pixels.data(), pristine.pixels.data(), bytes);
        benchmark::ClobberMemory();
        const auto t0 = clock::now();
        host.process(frame, n);
        benchmark::ClobberMemory();
        const auto t1 = clock::now();

        std::memcpy(frame.pixels.data(), pristine.pixels.data(), bytes);
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        std::memcpy(copy.pixels.data(), frame.pixels.data(), bytes);
        benchmark::ClobberMemory();
        const auto t3 = clock::now();

        const double pass = std::chrono::duration<double>(t1 - t0).count();
        pass_s += pass;
        copy_s += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(pass);
        n = (n + 1) % kTurn;
    }
    benchmark::DoNotOptimize(frame.pixels.data());
    benchmark::DoNotOptimize(copy.pixels.data());
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_copy"] = copy_s > 0 ? pass_s / copy_s : 0;
    state.counters["pass_ms"] = pass_s * 1000 / iterations;
    state.counters["copy_ms"] = copy_s * 1000 / iterations;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_FramePassDefaults(benchmark::State &state) {
    frame_pass(state, Setting::Defaults);
}

void BM_FramePassBlend(benchmark::State &state) {
    frame_pass(state, Setting::Blend);
}

void BM_FramePassMask(benchmark::State &state) {
    frame_pass(state, Setting::Mask);
}

// One whole turn per run.
BENCHMARK(BM_FramePassDefaults)
    ->Args({1920, 1080})
    ->Args({640, 480})
    ->Args({4096, 2048})
    ->Iterations(kTurn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePassBlend)
    ->Args({1920, 1080})
    ->Args({640, 480})
    ->Iterations(kTurn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The mask loader takes pictures up to 2048 pixels wide.
BENCHMARK(BM_FramePassMask)
    ->Args({1920, 1080})
    ->Args({640, 480})
    ->Iterations(kTurn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
