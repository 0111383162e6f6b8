// The semi-planar, packed and high-bit raw formats (NV12, YUY2, AYUV, v210,
// P010, ...) into the editor's pixels and out, against the planar form of
// the same samples and the plain one-pixel forms, at odd sizes: every
// sample of every format found where the format puts it, written nowhere
// else, and brought back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pixels/convert.h"
#include "tests/pixels/plain_convert.h"

namespace velkaro {
namespace {

struct Format {
    const char *name;
    YuvPacking packing;
    int depth, shift;
    bool half_w, half_h;
};

const Format kFormats[] = {
    {"NV12", YuvPacking::SemiPlanar, 8, 0, true, true},    {"NV21", YuvPacking::SemiPlanarVu, 8, 0, true, true},
    {"NV16", YuvPacking::SemiPlanar, 8, 0, true, false},   {"NV24", YuvPacking::SemiPlanar, 8, 0, false, false},
    {"YV12", YuvPacking::PlanarYvu, 8, 0, true, true},     {"YUY2", YuvPacking::Yuyv, 8, 0, true, false},
    {"UYVY", YuvPacking::Uyvy, 8, 0, true, false},         {"YVYU", YuvPacking::Yvyu, 8, 0, true, false},
    {"AYUV", YuvPacking::Ayuv, 8, 0, false, false},        {"v210", YuvPacking::V210, 10, 0, true, false},
    {"P010", YuvPacking::SemiPlanar, 10, 6, true, true},   {"P012", YuvPacking::SemiPlanar, 12, 4, true, true},
    {"P016", YuvPacking::SemiPlanar, 16, 0, true, true},   {"Y210", YuvPacking::Yuyv, 10, 6, true, false},
    {"AYUV64", YuvPacking::Ayuv, 16, 0, false, false},
};

YuvLayout layout_of(const Format &f, bool full, bool cosited_x, bool cosited_y) {
    YuvLayout l;
    l.depth = f.depth;
    l.shift = f.shift;
    l.half_w = f.half_w;
    l.half_h = f.half_h;
    l.packing = f.packing;
    l.full_range = full;
    l.cosited_x = cosited_x;
    l.cosited_y = cosited_y;
    return l;
}

// The same samples a plane each.
YuvLayout planar_of(YuvLayout l) {
    l.packing = YuvPacking::Planar;
    l.shift = 0;
    return l;
}

struct Random {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
    short editor(int lo, int hi) {
        const uint32_t r = next();
        if ((r >> 28) == 0) return static_cast<short>(static_cast<int16_t>(r >> 8));
        return static_cast<short>(lo - 64 + static_cast<int>((r >> 8) % static_cast<uint32_t>(hi - lo + 129)));
    }
    PIXEL_YC pixel() { return PIXEL_YC{editor(0, 4096), editor(-2048, 2048), editor(-2048, 2048)}; }
};

// A frame of a format, each sample found by plain arithmetic on where the
// format puts it.  Components: 0 luma (pixel x, row y), 1 u and 2 v
// (sample x, chroma row y), 3 alpha.  Rows are a few bytes longer than the
// format needs; those bytes are the fill.
struct FormatFrame {
    const Format &f;
    int w, h, cw, ch, bps, groups;
    int nplanes = 0;
    std::vector<uint8_t> bytes[3];
    int strides[3] = {0, 0, 0};
    uint8_t *planes[3] = {nullptr, nullptr, nullptr};

    FormatFrame(const Format &format, int width, int height, uint8_t fill)
        : f(format), w(width), h(height), cw(f.half_w ? (w + 1) / 2 : w), ch(f.half_h ? (h + 1) / 2 : h),
          bps(f.depth > 8 ? 2 : 1), groups((w + 5) / 6) {
        int row[3] = {0, 0, 0}, rows[3] = {h, ch, ch};
        switch (f.packing) {
        case YuvPacking::Planar:
        case YuvPacking::PlanarYvu:
            nplanes = 3;
            row[0] = w * bps;
            row[1] = row[2] = cw * bps;
            break;
        case YuvPacking::SemiPlanar:
        case YuvPacking::SemiPlanarVu:
            nplanes = 2;
            row[0] = w * bps;
            row[1] = 2 * cw * bps;
            break;
        case YuvPacking::Yuyv:
        case YuvPacking::Uyvy:
        case YuvPacking::Yvyu:
            nplanes = 1;
            row[0] = 4 * cw * bps;
            break;
        case YuvPacking::Ayuv:
            nplanes = 1;
            row[0] = 4 * w * bps;
            break;
        case YuvPacking::V210:
            nplanes = 1;
            row[0] = 16 * groups;
            break;
        }
        for (int p = 0; p < nplanes; ++p) {
            strides[p] = row[p] + 6;
            bytes[p].assign(static_cast<size_t>(strides[p]) * rows[p], fill);
            planes[p] = bytes[p].data();
        }
    }

    struct Place {
        int plane;
        size_t at;   // byte of the sample, or of v210's word
        int field;   // v210: which 10 bits of the word; else -1
    };

    // Sample x of component c in row y (x may be a slot past the picture).
    Place place(int c, int x, int y) const {
        const size_t b = static_cast<size_t>(bps);
        auto in = [&](int plane, size_t sample) {
            return Place{plane, static_cast<size_t>(y) * strides[plane] + sample * b, -1};
        };
        const size_t i = static_cast<size_t>(x);
        switch (f.packing) {
        case YuvPacking::Planar: return in(c, i);
        case YuvPacking::PlanarYvu: return in(c == 0 ? 0 : 3 - c, i);
        case YuvPacking::SemiPlanar: return c == 0 ? in(0, i) : in(1, 2 * i + (c == 1 ? 0 : 1));
        case YuvPacking::SemiPlanarVu: return c == 0 ? in(0, i) : in(1, 2 * i + (c == 1 ? 1 : 0));
        case YuvPacking::Yuyv: return in(0, c == 0 ? 4 * (i / 2) + 2 * (i % 2) : 4 * i + (c == 1 ? 1 : 3));
        case YuvPacking::Uyvy: return in(0, c == 0 ? 4 * (i / 2) + 1 + 2 * (i % 2) : 4 * i + (c == 1 ? 0 : 2));
        case YuvPacking::Yvyu: return in(0, c == 0 ? 4 * (i / 2) + 2 * (i % 2) : 4 * i + (c == 1 ? 3 : 1));
        case YuvPacking::Ayuv: return in(0, 4 * i + (c == 3 ? 0 : static_cast<size_t>(c) + 1));
        case YuvPacking::V210: {
            // Word and field of each sample of a group: six luma, three u,
            // three v.
            static const int luma[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}};
            static const int u[3][2] = {{0, 0}, {1, 1}, {2, 2}};
            static const int v[3][2] = {{0, 2}, {2, 0}, {3, 1}};
            const int per = c == 0 ? 6 : 3, g = x / per, k = x % per;
            const int *wf = c == 0 ? luma[k] : c == 1 ? u[k] : v[k];
            return Place{0, static_cast<size_t>(y) * strides[0] + 16 * static_cast<size_t>(g) + 4 * wf[0], wf[1]};
        }
        }
        return Place{0, 0, -1};
    }

    uint32_t word(const Place &p) const {
        const uint8_t *b = bytes[p.plane].data() + p.at;
        if (p.field >= 0) return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        if (bps == 1) return b[0];
        uint16_t v;
        std::memcpy(&v, b, 2);
        return v;
    }
    // The stored sample, low bits and all.
    uint32_t raw(int c, int x, int y) const {
        const Place p = place(c, x, y);
        return p.field >= 0 ? (word(p) >> (10 * p.field)) & 1023 : word(p);
    }
    // The sample's value.
    int get(int c, int x, int y) const {
        return static_cast<int>(raw(c, x, y) >> (c == 3 ? 0 : f.shift));
    }
    // Written with `low` in the bits below a high-bit sample.
    void set(int c, int x, int y, int v, int low = 0) {
        const Place p = place(c, x, y);
        uint8_t *b = bytes[p.plane].data() + p.at;
        if (p.field >= 0) {
            uint32_t w32 = word(p);
            w32 = (w32 & ~(1023u << (10 * p.field))) | (static_cast<uint32_t>(v) << (10 * p.field));
            for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(w32 >> (8 * k));
            return;
        }
        const int sh = c == 3 ? 0 : f.shift;
        const uint32_t s = (static_cast<uint32_t>(v) << sh) | (static_cast<uint32_t>(low) & ((1u << sh) - 1));
        if (bps == 1) {
            b[0] = static_cast<uint8_t>(s);
        } else {
            const uint16_t s16 = static_cast<uint16_t>(s);
            std::memcpy(b, &s16, 2);
        }
    }

    bool packed_422() const {
        return f.packing == YuvPacking::Yuyv || f.packing == YuvPacking::Uyvy || f.packing == YuvPacking::Yvyu;
    }
    // Samples a row holds of each component, slots past the picture
    // included.
    int luma_slots() const { return f.packing == YuvPacking::V210 ? 6 * groups : packed_422() ? 2 * cw : w; }
    int chroma_slots() const { return f.packing == YuvPacking::V210 ? 3 * groups : cw; }
    bool has_alpha() const { return f.packing == YuvPacking::Ayuv; }

    // Every byte the format's samples (all their slots) take, marked.
    std::vector<std::vector<bool>> used() const {
        std::vector<std::vector<bool>> m(3);
        for (int p = 0; p < nplanes; ++p) m[p].assign(bytes[p].size(), false);
        auto mark = [&](int c, int x, int y) {
            const Place p = place(c, x, y);
            const int n = p.field >= 0 ? 4 : bps;
            for (int k = 0; k < n; ++k) m[p.plane][p.at + k] = true;
        };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < luma_slots(); ++x) mark(0, x, y);
            if (has_alpha())
                for (int x = 0; x < w; ++x) mark(3, x, y);
        }
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < chroma_slots(); ++x) {
                mark(1, x, y);
                mark(2, x, y);
            }
        return m;
    }
};

// Planes of the depth a component each, as the planar conversions take them.
struct PlanarFrame {
    bool wide;
    int strides[3];
    std::vector<uint8_t> bytes[3];
    uint8_t *planes[3];
    PlanarFrame(int depth, int w, int h, int cw, int ch) : wide(depth > 8) {
        for (int i = 0; i < 3; ++i) {
            strides[i] = (i == 0 ? w : cw) * (wide ? 2 : 1);
            bytes[i].assign(static_cast<size_t>(strides[i]) * (i == 0 ? h : ch), 0);
            planes[i] = bytes[i].data();
        }
    }
    int get(int p, int x, int y) const {
        const uint8_t *row = bytes[p].data() + static_cast<size_t>(y) * strides[p];
        return wide ? reinterpret_cast<const uint16_t *>(row)[x] : row[x];
    }
    void set(int p, int x, int y, int v) {
        uint8_t *row = bytes[p].data() + static_cast<size_t>(y) * strides[p];
        if (wide)
            reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>(v);
        else
            row[x] = static_cast<uint8_t>(v);
    }
};

struct Case {
    const Format &f;
    int w, h;
    bool full, cosited_x, cosited_y;
    std::string name() const {
        return std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h) + (full ? " full" : " limited") +
               (cosited_x ? " x-cosited" : " x-centred") + (cosited_y ? " y-cosited" : " y-centred");
    }
};

// Every format at odd sizes (and v210's whole groups of six), both ranges,
// every siting where chroma is halved that way.
std::vector<Case> every_case() {
    std::vector<Case> out;
    for (const Format &f : kFormats)
        for (int w : {1, 2, 3, 5, 6, 322})
            for (int h : {1, 3, 4})
                for (bool full : {false, true})
                    for (bool cx : {true, false}) {
                        if (!f.half_w && !cx) continue;
                        for (bool cy : {false, true}) {
                            if (!f.half_h && cy) continue;
                            out.push_back(Case{f, w, h, full, cx, cy});
                        }
                    }
    return out;
}

constexpr short kUntouched = 12345;

// Any bytes at all in the frame's samples (low bits, v210's top bits and the
// slots past the picture too) read as the planar form of the samples the
// format holds, and as the plain one-pixel forms read that.
TEST(ConvertFormats, InAsThePlanarFormOfTheSameSamples) {
    Random rnd{17};
    for (const Case &c : every_case()) {
        SCOPED_TRACE(c.name());
        const YuvLayout l = layout_of(c.f, c.full, c.cosited_x, c.cosited_y);
        FormatFrame src(c.f, c.w, c.h, 0);
        for (int p = 0; p < src.nplanes; ++p)
            for (uint8_t &b : src.bytes[p]) b = rnd.byte();
        PlanarFrame planar(c.f.depth, c.w, c.h, src.cw, src.ch);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) planar.set(0, x, y, src.get(0, x, y));
        for (int y = 0; y < src.ch; ++y)
            for (int x = 0; x < src.cw; ++x)
                for (int p = 1; p < 3; ++p) planar.set(p, x, y, src.get(p, x, y));

        const int pitch = c.w + 1;
        std::vector<PIXEL_YC> got(static_cast<size_t>(pitch) * c.h, PIXEL_YC{kUntouched, kUntouched, kUntouched});
        std::vector<PIXEL_YC> want(got);
        const YuvToYc in(l);
        for (int b = 0; b < c.h; b += 2) in.convert(src.planes, src.strides, c.w, c.h, got.data(), pitch, b, b + 2);
        const YuvLayout pl = planar_of(l);
        const uint8_t *const *pp = planar.planes;
        YuvToYc(pl).convert(pp, planar.strides, c.w, c.h, want.data(), pitch, 0, c.h);
        const plain::Plain reference{pl, pp, planar.strides, c.w, c.h};
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < pitch; ++x) {
                const PIXEL_YC g = got[static_cast<size_t>(y) * pitch + x], p = want[static_cast<size_t>(y) * pitch + x];
                ASSERT_EQ(g.y, p.y) << x << "," << y;
                ASSERT_EQ(g.cb, p.cb) << x << "," << y;
                ASSERT_EQ(g.cr, p.cr) << x << "," << y;
                if (x == c.w) {
                    ASSERT_EQ(g.y, kUntouched);
                    continue;
                }
                const PIXEL_YC r = reference.pixel(x, y);
                ASSERT_EQ(g.y, r.y) << x << "," << y;
                ASSERT_EQ(g.cb, r.cb) << x << "," << y;
                ASSERT_EQ(g.cr, r.cr) << x << "," << y;
            }
    }
}

// The editor's pixels, values past its range too, written as the planar
// form and the plain forms write them, each sample where the format puts
// it, its low bits 0; the slots past the picture repeating the last
// samples, alpha opaque, and not a byte written besides.
TEST(ConvertFormats, OutAsThePlanarFormOfTheSameSamples) {
    Random rnd{23};
    constexpr uint8_t kFill = 0xa5;
    for (const Case &c : every_case()) {
        SCOPED_TRACE(c.name());
        const YuvLayout l = layout_of(c.f, c.full, c.cosited_x, c.cosited_y);
        const int pitch = c.w + 2;
        std::vector<PIXEL_YC> in(static_cast<size_t>(pitch) * c.h);
        for (PIXEL_YC &p : in) p = rnd.pixel();
        FormatFrame out(c.f, c.w, c.h, kFill);
        const YcToYuv conv(l);
        for (int b = 0; b < c.h; b += 2) conv.convert(in.data(), pitch, c.w, c.h, out.planes, out.strides, b, b + 2);
        PlanarFrame planar(c.f.depth, c.w, c.h, out.cw, out.ch);
        YcToYuv(planar_of(l)).convert(in.data(), pitch, c.w, c.h, planar.planes, planar.strides, 0, c.h);

        const uint32_t low_mask = (1u << c.f.shift) - 1;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < out.luma_slots(); ++x) {
                const int at = std::min(x, c.w - 1);
                ASSERT_EQ(out.get(0, x, y), planar.get(0, at, y)) << "luma " << x << "," << y;
                ASSERT_EQ(out.raw(0, x, y) & low_mask, 0u);
                if (x < c.w) {
                    ASSERT_EQ(out.get(0, x, y),
                              plain::luma_out(planar_of(l), in[static_cast<size_t>(y) * pitch + x].y));
                }
            }
            if (out.has_alpha()) {
                for (int x = 0; x < c.w; ++x) ASSERT_EQ(out.get(3, x, y), (1 << c.f.depth) - 1);
            }
        }
        for (int y = 0; y < out.ch; ++y)
            for (int x = 0; x < out.chroma_slots(); ++x)
                for (int p = 1; p < 3; ++p) {
                    const int at = std::min(x, out.cw - 1);
                    ASSERT_EQ(out.get(p, x, y), planar.get(p, at, y)) << "chroma " << p << " " << x << "," << y;
                    ASSERT_EQ(out.raw(p, x, y) & low_mask, 0u);
                    ASSERT_EQ(out.get(p, x, y),
                              plain::chroma_out_at(planar_of(l), in.data(), pitch, c.w, c.h, p, at, y));
                }
        // v210's two top bits of each word are 0; no byte outside the
        // samples is written.
        const auto used = out.used();
        for (int p = 0; p < out.nplanes; ++p)
            for (size_t k = 0; k < out.bytes[p].size(); ++k) {
                if (!used[p][k]) {
                    ASSERT_EQ(out.bytes[p][k], kFill) << "plane " << p << " byte " << k;
                } else if (c.f.packing == YuvPacking::V210 && (k % static_cast<size_t>(out.strides[0])) % 4 == 3) {
                    ASSERT_EQ(out.bytes[p][k] & 0xc0, 0) << "byte " << k;
                }
            }
    }
}

// Frames of every format up to 12 bits come back sample for sample through
// the editor's pixels, converted in bands.
TEST(ConvertFormats, RandomFramesComeBack) {
    Random rnd{29};
    for (const Case &c : every_case()) {
        if (c.f.depth > 12) continue;
        SCOPED_TRACE(c.name());
        const YuvLayout l = layout_of(c.f, c.full, c.cosited_x, c.cosited_y);
        const int top = (1 << c.f.depth) - 1;
        FormatFrame src(c.f, c.w, c.h, 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) src.set(0, x, y, static_cast<int>(rnd.next() >> 8) & top);
        for (int y = 0; y < src.ch; ++y)
            for (int x = 0; x < src.cw; ++x)
                for (int p = 1; p < 3; ++p) src.set(p, x, y, static_cast<int>(rnd.next() >> 8) & top);
        const int pitch = c.w + 3;
        std::vector<PIXEL_YC> yc(static_cast<size_t>(pitch) * c.h);
        const YuvToYc in(l);
        for (int b = 0; b < c.h; b += 2) in.convert(src.planes, src.strides, c.w, c.h, yc.data(), pitch, b, b + 2);
        FormatFrame back(c.f, c.w, c.h, 0x5a);
        const YcToYuv out(l);
        for (int b = 0; b < c.h; b += 4) out.convert(yc.data(), pitch, c.w, c.h, back.planes, back.strides, b, b + 4);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(back.get(0, x, y), src.get(0, x, y)) << "luma " << x << "," << y;
        for (int y = 0; y < src.ch; ++y)
            for (int x = 0; x < src.cw; ++x)
                for (int p = 1; p < 3; ++p)
                    ASSERT_EQ(back.get(p, x, y), src.get(p, x, y)) << "chroma " << p << " " << x << "," << y;
    }
}

// AYUV's alpha on the way out: the frame's given (the input's, or the
// output's own when converted in place), else opaque.
TEST(ConvertFormats, AyuvAlphaIsTheGivenFramesOrOpaque) {
    for (const Format &f : kFormats) {
        if (f.packing != YuvPacking::Ayuv) continue;
        SCOPED_TRACE(f.name);
        const int w = 5, h = 3, top = (1 << f.depth) - 1;
        const YuvLayout l = layout_of(f, false, true, false);
        Random rnd{3};
        FormatFrame src(f, w, h, 0);
        for (int p = 0; p < src.nplanes; ++p)
            for (uint8_t &b : src.bytes[p]) b = rnd.byte();
        std::vector<PIXEL_YC> yc(static_cast<size_t>(w) * h);
        YuvToYc(l).convert(src.planes, src.strides, w, h, yc.data(), w, 0, h);
        const YcToYuv out(l);

        FormatFrame opaque(f, w, h, 0), given(f, w, h, 0);
        out.convert(yc.data(), w, w, h, opaque.planes, opaque.strides, 0, h);
        out.convert(yc.data(), w, w, h, given.planes, given.strides, 0, h, YcToYuv::Alpha{src.planes[0], src.strides[0], 4});
        FormatFrame in_place = src;
        for (int p = 0; p < in_place.nplanes; ++p) in_place.planes[p] = in_place.bytes[p].data();
        out.convert(yc.data(), w, w, h, in_place.planes, in_place.strides, 0, h,
                    YcToYuv::Alpha{in_place.planes[0], in_place.strides[0], 4});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(opaque.get(3, x, y), top);
                ASSERT_EQ(given.get(3, x, y), src.get(3, x, y));
                ASSERT_EQ(in_place.get(3, x, y), src.get(3, x, y));
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(given.get(c, x, y), opaque.get(c, x, y));
                    ASSERT_EQ(in_place.get(c, x, y), opaque.get(c, x, y));
                }
            }
    }
}

// A layout that says otherwise than its packing is held to the packing's
// own halving and depth: a YUY2 row taken as unhalved would be read twice
// its length.
TEST(ConvertFormats, ThePackingSetsWhatItFixes) {
    struct Said {
        YuvPacking packing;
        int depth, shift;
        bool half_w, half_h, grey;
        int want_depth, want_shift;
        bool want_half_w, want_half_h;
    };
    const Said cases[] = {
        {YuvPacking::Yuyv, 8, 0, false, true, false, 8, 0, true, false},
        {YuvPacking::Uyvy, 8, 3, false, false, true, 8, 0, true, false},
        {YuvPacking::V210, 8, 6, false, true, false, 10, 0, true, false},
        {YuvPacking::Ayuv, 8, 0, true, true, false, 8, 0, false, false},
        {YuvPacking::SemiPlanar, 10, 6, true, true, true, 10, 6, true, true},
        {YuvPacking::SemiPlanar, 10, 7, true, true, false, 10, 0, true, true},
        {YuvPacking::Planar, 20, 0, true, true, true, 16, 0, true, true},
    };
    for (const Said &c : cases) {
        YuvLayout l;
        l.packing = c.packing;
        l.depth = c.depth;
        l.shift = c.shift;
        l.half_w = c.half_w;
        l.half_h = c.half_h;
        l.grey = c.grey;
        const YuvLayout s = settled(l);
        EXPECT_EQ(s.depth, c.want_depth);
        EXPECT_EQ(s.shift, c.want_shift);
        EXPECT_EQ(s.half_w, c.want_half_w);
        EXPECT_EQ(s.half_h, c.want_half_h);
        EXPECT_EQ(s.grey, c.grey && c.packing == YuvPacking::Planar);
    }
    // Converted as it is settled.
    YuvLayout said;
    said.packing = YuvPacking::Yuyv;
    said.half_w = false;
    said.half_h = true;
    const Format &yuy2 = kFormats[5];
    ASSERT_EQ(std::string(yuy2.name), "YUY2");
    Random rnd{7};
    FormatFrame src(yuy2, 5, 3, 0);
    for (uint8_t &b : src.bytes[0]) b = rnd.byte();
    std::vector<PIXEL_YC> a(15), b(15);
    YuvToYc(said).convert(src.planes, src.strides, 5, 3, a.data(), 5, 0, 3);
    YuvToYc(settled(said)).convert(src.planes, src.strides, 5, 3, b.data(), 5, 0, 3);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].y, b[i].y);
        ASSERT_EQ(a[i].cb, b[i].cb);
        ASSERT_EQ(a[i].cr, b[i].cr);
    }
}

}  // namespace
}  // namespace velkaro
