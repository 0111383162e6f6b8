// Keys: the whole values of every setting of one frame, each keyed, the
// frames walked forwards as a render walks them and jumping as a seek does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "control/keys.h"

namespace {

using namespace velkaro::keys;

// The three track bars and the eight held settings (the background, the
// check boxes), each with `keys` keys of every operator, 37 frames apart.
std::vector<Setting> frame_settings(int keys) {
    const Range ranges[] = {{"speed", 1, 500, false}, {"radius", 1, 3000, false}, {"cut", 25, 100, false},
                            {"bg", 0, 7, true},       {"ccw", 0, 1, true},        {"circle", 0, 1, true},
                            {"fixed90", 0, 1, true},  {"blend", 0, 1, true},      {"ring", 0, 1, true},
                            {"swing", 0, 1, true},    {"strong", 0, 1, true}};
    const char *ops[] = {"=", "~=", "|="};
    std::vector<Setting> out;
    for (const Range &r : ranges) {
        std::string text;
        for (int k = 0; k < keys; ++k) {
            int value = r.min + (k * 7919 + r.max) % (r.max - r.min + 1);
            text += (k ? ";" : "") + std::to_string(k * 37) + ops[k % 3] + std::to_string(value);
        }
        out.push_back(Setting::parse(text, Rate{25, 1}, r));
    }
    return out;
}

void BM_FrameValuesInOrder(benchmark::State &state) {
    const std::vector<Setting> settings = frame_settings(static_cast<int>(state.range(0)));
    const std::int64_t span = 37 * state.range(0);
    std::int64_t frame = 0;
    for (auto _ : state) {
        int sum = 0;
        for (const Setting &s : settings) sum += s.value_at(frame);
        benchmark::DoNotOptimize(sum);
        frame = frame + 1 < span ? frame + 1 : 0;
    }
}
BENCHMARK(BM_FrameValuesInOrder)->Arg(2)->Arg(10)->Arg(1000);

void BM_FrameValuesSeeking(benchmark::State &state) {
    const std::vector<Setting> settings = frame_settings(static_cast<int>(state.range(0)));
    const std::int64_t span = 37 * state.range(0);
    std::uint32_t x = 1;
    for (auto _ : state) {
        x = x * 1664525u + 1013904223u;
        std::int64_t frame = static_cast<std::int64_t>(x % static_cast<std::uint32_t>(span));
        int sum = 0;
        for (const Setting &s : settings) sum += s.value_at(frame);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FrameValuesSeeking)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
