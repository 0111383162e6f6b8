// The host side's pixel conversions into and out of the editor's pixels, a
// whole 1920 x 1080 frame at a time, against a plain copy of the editor's
// frame bytes.
//
// As in the frame pass benchmark, each iteration times one conversion and
// then one copy of the editor's frame (6 bytes a pixel) to another buffer,
// interleaved, and `x_copy` is the ratio of the summed times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "pixels/convert.h"
#include "editor/editor_host.h"

namespace {

using velkaro::Frame;

// Times pixel converters on one fixed 1920 x 1080 picture and reports their cost relative to a
// memory copy. Each benchmark lays out its planes, strides and converter first, then hands a
// lambda to against_copy, which alone runs the measuring loop. Input comes from two made-up
// pictures: planes(), built once and shared, and editor_frame(), built afresh at each call.
// Benchmarks that write planes use buffers of their own, so the shared picture stays the same
// whatever order they run in. against_copy reports its times by hand, so each registration at the
// end needs UseManualTime.
constexpr int kW = 1920;
constexpr int kH = 1080;

// Planes of one frame of 8-bit 4:2:0 video, 16-bit planar video and packed
// RGB, with values all over their ranges.
struct Planes {
    Planes() {
        // Rounding up gives an odd-sized picture a chroma sample for its last column and row; here
        // the sizes are exactly 960 and 540.
        const int cw = (kW + 1) / 2, ch = (kH + 1) / 2;
        y8.resize(static_cast<size_t>(kW) * kH);
        u8.resize(static_cast<size_t>(cw) * ch);
        v8.resize(u8.size());
        // The i / kW term moves the pattern on by one at every row. Without it rows two apart
        // would be equal, as 7 * 1920 is 128 modulo 256; with it row 1 starts at 129.
        for (size_t i = 0; i < y8.size(); ++i) y8[i] = static_cast<uint8_t>(i * 7 + i / kW);
        for (size_t i = 0; i < u8.size(); ++i) {
            u8[i] = static_cast<uint8_t>(i * 3);
            v8[i] = static_cast<uint8_t>(i * 5 + 1);
        }
        // The 16-bit chroma planes have as many samples as the luma, so one offset finds a pixel
        // in all three.
        y16.resize(y8.size());
        u16.resize(y8.size());
        v16.resize(y8.size());
        // The multipliers are odd and the index runs past 65536, so each plane takes every 16-bit
        // value.
        for (size_t i = 0; i < y16.size(); ++i) {
            y16[i] = static_cast<uint16_t>(i * 77);
            u16[i] = static_cast<uint16_t>(i * 131);
            v16[i] = static_cast<uint16_t>(i * 59 + 7);
        }
        rgb.resize(3 * y8.size());
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 11 + i / 4096);
    }
    std::vector<uint8_t> y8, u8, v8;
    std::vector<uint16_t> y16, u16, v16;
    std::vector<uint8_t> rgb;
};

// Luma runs from -100 to 4199: x 1400 gives 4199 at y 99 and wraps to -100 at y 100. The first
// chroma term is negative wherever y exceeds x, down to -1079, since % keeps the sign of its left
// operand; the second stays within 0 to 2099.
Frame editor_frame() {
    Frame f(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            f.at(x, y) = PIXEL_YC{static_cast<short>((x * 3 + y) % 4300 - 100), static_cast<short>((x - y) % 2100),
                                  static_cast<short>((x + 2 * y) % 2100)};
    return f;
}

// Times `convert` against a copy of the editor's frame, interleaved.
void against_copy(benchmark::State &state, const std::function<void()> &convert) {
    using clock = std::chrono::steady_clock;
    const Frame a = editor_frame();
    Frame b = a;
    const size_t bytes = a.pixels.size() * sizeof(PIXEL_YC);
    convert();  // first touch of every output page
    double convert_s = 0, copy_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        convert();
        // Makes the compiler finish the conversion's stores before the next clock reading, so the
        // work can't drift out of the timed span.
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        std::memcpy(b.pixels.data(), a.pixels.data(), bytes);
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        const double c = std::chrono::duration<double>(t1 - t0).count();
        convert_s += c;
        copy_s += std::chrono::duration<double>(t2 - t1).count();
        // Only the conversion's time goes to the library; the copy's share reaches the report
        // through the counters below.
        state.SetIterationTime(c);
    }
    benchmark::DoNotOptimize(b.pixels.data());
    const double iterations = static_cast<double>(state.iterations());
    // The sums are divided, so a single very short copy can't dominate the ratio. For example, 100
    // iterations with 0.5 s converting and 0.2 s copying give x_copy 2.5 and copy_ms 2. A copy
    // time of zero gives 0 instead of a division by zero.
    state.counters["x_copy"] = copy_s > 0 ? convert_s / copy_s : 0;
    state.counters["copy_ms"] = copy_s * 1000 / iterations;
    // Items are pixels, so the rate shown is pixels a second. At 2073600 an iteration, a signed
    // 32-bit product would overflow after 1035 iterations, hence the cast first.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}

const Planes &planes() {
    // Built at the first call and kept to the end of the program; the benchmarks make that call
    // before their timed loop.
    static const Planes p;
    return p;
}

// 8-bit 4:2:0, the commonest form of video, at video's own siting (chroma
// on the left pixel, between the rows) or, with `centred`, JPEG's.
velkaro::YuvLayout layout8(bool full, bool centred = false) {
    // Fields not set here keep YuvLayout's own defaults, the depth and the packing among them.
    velkaro::YuvLayout l;
    l.full_range = full;
    l.cosited_x = !centred;
    return l;
}

void BM_Yuv420p8ToYc(benchmark::State &state) {
    // The two arguments follow the order of ArgNames in the registration: full_range, then
    // centred.
    const bool full = state.range(0) != 0;
    const Planes &p = planes();
    Frame out(kW, kH);
    const int cw = (kW + 1) / 2;
    const uint8_t *in[3] = {p.y8.data(), p.u8.data(), p.v8.data()};
    const int strides[3] = {kW, cw, cw};
    // Built outside the lambda, so whatever the constructor prepares is not part of the time.
    const velkaro::YuvToYc conv(layout8(full, state.range(1) != 0));
    against_copy(state, [&] {
        conv.convert(in, strides, kW, kH, out.pixels.data(), out.pitch, 0, kH);
        benchmark::DoNotOptimize(out.pixels.data());
    });
}

void BM_YcToYuv420p8(benchmark::State &state) {
    const Frame in = editor_frame();
    // A copy, since the conversion overwrites these planes and other benchmarks read the shared
    // ones.
    Planes p = planes();
    const int cw = (kW + 1) / 2;
    uint8_t *out[3] = {p.y8.data(), p.u8.data(), p.v8.data()};
    const int strides[3] = {kW, cw, cw};
    const velkaro::YcToYuv conv(layout8(false, state.range(0) != 0));
    against_copy(state, [&] {
        conv.convert(in.pixels.data(), in.pitch, kW, kH, out, strides, 0, kH);
        benchmark::DoNotOptimize(p.y8.data());
    });
}

void BM_Yuv16RowsToYc(benchmark::State &state) {
    const Planes &p = planes();
    Frame out(kW, kH);
    against_copy(state, [&] {
        for (int y = 0; y < kH; ++y) {
            // Start of row y in samples, not bytes, as the planes are uint16_t: row 2 starts at
            // 3840.
            const size_t at = static_cast<size_t>(y) * kW;
            velkaro::yuv16_row_to_yc(p.y16.data() + at, p.u16.data() + at, p.v16.data() + at, &out.at(0, y), kW);
        }
        benchmark::DoNotOptimize(out.pixels.data());
    });
}

void BM_YcToYuv16Rows(benchmark::State &state) {
    const Frame in = editor_frame();
    Planes p = planes();
    against_copy(state, [&] {
        for (int y = 0; y < kH; ++y) {
            const size_t at = static_cast<size_t>(y) * kW;
            velkaro::yc_row_to_yuv16(&in.at(0, y), p.y16.data() + at, p.u16.data() + at, p.v16.data() + at, kW);
        }
        benchmark::DoNotOptimize(p.y16.data());
    });
}

void BM_Rgb24RowsToYc(benchmark::State &state) {
    const Planes &p = planes();
    Frame out(kW, kH);
    against_copy(state, [&] {
        // Packed RGB has 3 bytes a pixel and no row padding here, so row y starts at byte 5760 *
        // y.
        for (int y = 0; y < kH; ++y)
            velkaro::rgb24_row_to_yc(p.rgb.data() + static_cast<size_t>(y) * 3 * kW, &out.at(0, y), kW);
        benchmark::DoNotOptimize(out.pixels.data());
    });
}

void BM_YcToRgb24Rows(benchmark::State &state) {
    const Frame in = editor_frame();
    Planes p = planes();
    against_copy(state, [&] {
        for (int y = 0; y < kH; ++y)
            velkaro::yc_row_to_rgb24(&in.at(0, y), p.rgb.data() + static_cast<size_t>(y) * 3 * kW, kW);
        benchmark::DoNotOptimize(p.rgb.data());
    });
}

// 10-bit 4:2:0 (as HEVC and AV1 give it), limited range, through the
// converters of any depth.
velkaro::YuvLayout layout10() {
    velkaro::YuvLayout l;
    l.depth = 10;
    return l;
}

void BM_Yuv420p10ToYc(benchmark::State &state) {
    const Planes &p = planes();
    // Samples of 10 bits: the 16-bit planes less their top bits, chroma halved.
    const int cw = (kW + 1) / 2;
    std::vector<uint16_t> y(p.y16.size()), u(static_cast<size_t>(cw) * ((kH + 1) / 2)), v(u.size());
    // Keeps the low 10 bits, so samples stay within 0 to 1023: sample 14 holds 1078 and becomes
    // 54.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint16_t>(p.y16[i] & 1023);
    // The smaller chroma planes take the first 518400 samples of the 16-bit ones; nothing is
    // averaged.
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint16_t>(p.u16[i] & 1023);
        v[i] = static_cast<uint16_t>(p.v16[i] & 1023);
    }
    // convert takes byte pointers, so the 16-bit samples go in through casts, and the layout
    // carries their depth.
    const uint8_t *in[3] = {reinterpret_cast<const uint8_t *>(y.data()), reinterpret_cast<const uint8_t *>(u.data()),
                            reinterpret_cast<const uint8_t *>(v.data())};
    // Strides count bytes, so each is twice the samples in a row: 3840 for luma, 1920 for chroma.
    const int strides[3] = {2 * kW, 2 * cw, 2 * cw};
    const velkaro::YuvToYc conv(layout10());
    Frame out(kW, kH);
    against_copy(state, [&] {
        conv.convert(in, strides, kW, kH, out.pixels.data(), out.pitch, 0, kH);
        benchmark::DoNotOptimize(out.pixels.data());
    });
}

void BM_YcToYuv420p10(benchmark::State &state) {
    const Frame in = editor_frame();
    const int cw = (kW + 1) / 2;
    std::vector<uint16_t> y(static_cast<size_t>(kW) * kH), u(static_cast<size_t>(cw) * ((kH + 1) / 2)), v(u.size());
    uint8_t *out[3] = {reinterpret_cast<uint8_t *>(y.data()), reinterpret_cast<uint8_t *>(u.data()),
                       reinterpret_cast<uint8_t *>(v.data())};
    const int strides[3] = {2 * kW, 2 * cw, 2 * cw};
    const velkaro::YcToYuv conv(layout10());
    against_copy(state, [&] {
        conv.convert(in.pixels.data(), in.pitch, kW, kH, out, strides, 0, kH);
        benchmark::DoNotOptimize(y.data());
    });
}

// The raw forms hardware decoders and webcams give: NV12 (8-bit 4:2:0, u
// and v alternating in one plane) and YUY2 (8-bit 4:2:2 packed in one
// plane), the same samples as I420's planes above, through the same
// conversions at video's own siting.
velkaro::YuvLayout layout_packed(velkaro::YuvPacking packing) {
    velkaro::YuvLayout l;
    l.packing = packing;
    return l;
}

// The frame in one of the two forms: plane 0 and (NV12) plane 1, strides.
struct Packed {
    // Rearranges the shared planes into the asked form; anything but SemiPlanar is laid out as
    // YUY2.
    explicit Packed(velkaro::YuvPacking packing) {
        const Planes &p = planes();
        const int cw = (kW + 1) / 2, ch = (kH + 1) / 2;
        if (packing == velkaro::YuvPacking::SemiPlanar) {
            strides[0] = kW;
            // One chroma row holds 960 pairs of u and v, so it is as long as a luma row.
            strides[1] = 2 * cw;
            plane0 = p.y8;
            plane1.resize(static_cast<size_t>(strides[1]) * ch);
            for (size_t i = 0; i < p.u8.size(); ++i) {
                // u goes to the even bytes and v to the odd ones: pair 10 fills bytes 20 and 21.
                plane1[2 * i] = p.u8[i];
                plane1[2 * i + 1] = p.v8[i];
            }
        } else {
            // Four bytes carry two pixels, so a row takes 960 * 4 = 3840 bytes.
            strides[0] = 4 * cw;
            plane0.resize(static_cast<size_t>(strides[0]) * kH);
            for (int y = 0; y < kH; ++y)
                for (int i = 0; i < cw; ++i) {
                    uint8_t *d = plane0.data() + static_cast<size_t>(y) * strides[0] + 4 * i;
                    // YUY2 has chroma on every row but the source planes only on every second, so
                    // each chroma row is used twice: rows 6 and 7 both read row 3, from offset
                    // 2880.
                    const size_t c = static_cast<size_t>(y / 2) * cw + i;
                    d[0] = p.y8[static_cast<size_t>(y) * kW + 2 * i];
                    d[1] = p.u8[c];
                    // The second pixel of the pair; at the last i this is column 1919, inside the
                    // row only because kW is even.
                    d[2] = p.y8[static_cast<size_t>(y) * kW + 2 * i + 1];
                    d[3] = p.v8[c];
                }
        }
        // Taken once the vectors have their final size, as a later resize could move the bytes.
        // The pointers refer to this object's own vectors, so a copied Packed would still point
        // into the first one.
        data[0] = plane0.data();
        // YUY2 has no second plane, so its spare entries repeat plane 0 rather than stay unset.
        // For NV12 entry 2 repeats the chroma plane.
        data[1] = plane1.empty() ? plane0.data() : plane1.data();
        data[2] = data[1];
    }
    std::vector<uint8_t> plane0, plane1;
    uint8_t *data[3];
    int strides[3] = {0, 0, 0};
};

// Has to agree with the argument name yuy2 in the registrations: 0 is NV12, 1 is YUY2.
velkaro::YuvPacking packing_arg(const benchmark::State &state) {
    return state.range(0) == 0 ? velkaro::YuvPacking::SemiPlanar : velkaro::YuvPacking::Yuyv;
}

void BM_PackedToYc(benchmark::State &state) {
    const velkaro::YuvPacking packing = packing_arg(state);
    state.SetLabel(packing == velkaro::YuvPacking::SemiPlanar ? "NV12" : "YUY2");
    const Packed p(packing);
    Frame out(kW, kH);
    const velkaro::YuvToYc conv(layout_packed(packing));
    against_copy(state, [&] {
        conv.convert(p.data, p.strides, kW, kH, out.pixels.data(), out.pitch, 0, kH);
        benchmark::DoNotOptimize(out.pixels.data());
    });
}

void BM_YcToPacked(benchmark::State &state) {
    const velkaro::YuvPacking packing = packing_arg(state);
    state.SetLabel(packing == velkaro::YuvPacking::SemiPlanar ? "NV12" : "YUY2");
    const Frame in = editor_frame();
    Packed p(packing);
    const velkaro::YcToYuv conv(layout_packed(packing));
    against_copy(state, [&] {
        conv.convert(in.pixels.data(), in.pitch, kW, kH, p.data, p.strides, 0, kH);
        benchmark::DoNotOptimize(p.plane0.data());
    });
}

// Y42B, YUY2's planar form, for the comparison.
void BM_Yuv422p8ToYc(benchmark::State &state) {
    // Built as YUY2 and then split, so this benchmark converts the same samples as the YUY2 run of
    // BM_PackedToYc.
    const Packed packed(velkaro::YuvPacking::Yuyv);
    const int cw = (kW + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(kW) * kH), u(static_cast<size_t>(cw) * kH), v(u.size());
    for (int row = 0; row < kH; ++row)
        for (int i = 0; i < cw; ++i) {
            // Undoes the packing in Packed: bytes 0 and 2 are luma, 1 is u and 3 is v.
            const uint8_t *s = packed.plane0.data() + static_cast<size_t>(row) * packed.strides[0] + 4 * i;
            y[static_cast<size_t>(row) * kW + 2 * i] = s[0];
            y[static_cast<size_t>(row) * kW + 2 * i + 1] = s[2];
            u[static_cast<size_t>(row) * cw + i] = s[1];
            v[static_cast<size_t>(row) * cw + i] = s[3];
        }
    const uint8_t *in[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {kW, cw, cw};
    velkaro::YuvLayout l;
    // Chroma keeps all 1080 rows; this must match the 960 x 1080 size of u and v above.
    l.half_h = false;
    const velkaro::YuvToYc conv(l);
    Frame out(kW, kH);
    against_copy(state, [&] {
        conv.convert(in, strides, kW, kH, out.pixels.data(), out.pitch, 0, kH);
        benchmark::DoNotOptimize(out.pixels.data());
    });
}

void BM_YcToYuv422p8(benchmark::State &state) {
    const Frame in = editor_frame();
    const int cw = (kW + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(kW) * kH), u(static_cast<size_t>(cw) * kH), v(u.size());
    uint8_t *out[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {kW, cw, cw};
    velkaro::YuvLayout l;
    l.half_h = false;
    const velkaro::YcToYuv conv(l);
    against_copy(state, [&] {
        conv.convert(in.pixels.data(), in.pitch, kW, kH, out, strides, 0, kH);
        benchmark::DoNotOptimize(y.data());
    });
}

// Both ranges run at video's siting, but the centred siting only with full_range 0. Without
// UseManualTime the library would measure the whole loop body, copy included.
BENCHMARK(BM_Yuv420p8ToYc)
    ->ArgNames({"full_range", "centred"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YcToYuv420p8)->ArgName("centred")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv16RowsToYc)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YcToYuv16Rows)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv420p10ToYc)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YcToYuv420p10)->UseManualTime()->Unit(benchmark::kMillisecond);
// The argument picks the form through packing_arg, and the label beside the result names it.
BENCHMARK(BM_PackedToYc)->ArgName("yuy2")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YcToPacked)->ArgName("yuy2")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv422p8ToYc)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YcToYuv422p8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb24RowsToYc)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YcToRgb24Rows)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
