// The picture's way into and out of editor pixels, piece by piece: the
// encoder's pixel format for each kind of source, the display rotation, the
// size --fit gives, and the library's conversions against a frame of known
// samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "common/errors.h"
#include "media/colour.h"
#include "media/picture.h"

namespace velkaro::media_detail {
namespace {

// Each test walks a table of cases under SCOPED_TRACE, so a failure names the case it came from.
// The first two ask encoder_pixel_format what it picks or refuses, and open no encoder. The
// orientation and fit tests check geometry on tiny numbers that can be worked by hand. The last
// two build frames in memory: one packs the same samples in two layouts and wants identical editor
// pixels, the other sends editor pixels through FromEditorPixels and back through ToEditorPixels
// and allows only rounding error. Cases share no state.
struct FormatCase {
    const char *encoder;
    Kind kind;
    const char *source;  // the decoder's pixel format; rgb24: an RGB source
    int w, h;
    const char *pix_fmt_flag;
    const char *expected;
    // True only where an odd size moved a subsampled source to 4:4:4. It stays false when the
    // source was 4:4:4 already, when the encoder takes the odd size as it is, and when the flag
    // named the format.
    bool odd_444;
};

TEST(EncoderPixelFormat, TheNearestTheEncoderTakes) {
    const FormatCase cases[] = {
        {"libx264", Kind::Video, "yuv420p", 96, 64, "", "yuv420p", false},
        {"libx264", Kind::Video, "yuvj420p", 96, 64, "", "yuv420p", false},  // the range is a tag
        {"libx264", Kind::Video, "yuv420p10le", 96, 64, "", "yuv420p10le", false},
        {"libx264", Kind::Video, "yuv420p12le", 96, 64, "", "yuv420p10le", false},  // x264 stops at 10
        {"libx264", Kind::Video, "yuv422p", 96, 64, "", "yuv422p", false},
        {"libx264", Kind::Video, "yuv444p10le", 96, 64, "", "yuv444p10le", false},
        {"libx264", Kind::Video, "nv12", 96, 64, "", "yuv420p", false},
        {"libx264", Kind::Video, "p010le", 96, 64, "", "yuv420p10le", false},
        {"libx264", Kind::Video, "gray", 96, 64, "", "yuv420p", false},  // the background has colour
        {"libx264", Kind::Video, "yuva420p", 96, 64, "", "yuv420p", false},
        {"libx264", Kind::Video, "rgb24", 96, 64, "", "yuv420p", false},
        {"libx264", Kind::Video, "yuv420p", 97, 63, "", "yuv444p", true},
        {"libx264", Kind::Video, "yuv420p10le", 96, 63, "", "yuv444p10le", true},
        {"libx264", Kind::Video, "yuv444p", 97, 63, "", "yuv444p", false},
        {"libx265", Kind::Video, "yuv420p12le", 96, 64, "", "yuv420p12le", false},
        {"libx265", Kind::Video, "yuv444p12le", 96, 64, "", "yuv444p12le", false},
        {"libx265", Kind::Video, "yuv420p16le", 96, 64, "", "yuv420p12le", false},  // 12 bits at most
        {"libvpx-vp9", Kind::Video, "yuv420p10le", 96, 64, "", "yuv420p10le", false},
        {"libvpx-vp9", Kind::Video, "yuv422p12le", 96, 64, "", "yuv422p12le", false},
        {"libvpx-vp9", Kind::Video, "yuv420p", 97, 63, "", "yuv420p", false},  // VP9 takes odd sizes
        {"wrapped_avframe", Kind::Y4m, "yuv420p10le", 96, 64, "", "yuv420p", false},
        {"wrapped_avframe", Kind::Y4m, "yuv444p", 96, 64, "", "yuv444p", false},
        {"gif", Kind::Gif, "yuv420p", 96, 64, "", "pal8", false},
        {"libx264", Kind::Video, "yuv420p", 96, 64, "yuv444p", "yuv444p", false},
        {"libx264", Kind::Video, "yuv420p10le", 97, 63, "yuv420p", "yuv420p", false},  // asked for: kept
        {"libvpx-vp9", Kind::Video, "yuv420p", 96, 64, "yuv420p12le", "yuv420p12le", false},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.source + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + " " + c.pix_fmt_flag);
        const AVCodec *codec = avcodec_find_encoder_by_name(c.encoder);
        // An FFmpeg build without one of these encoders ends the test here, and the cases after it
        // do not run.
        ASSERT_NE(codec, nullptr);
        SourceDescription d;
        d.pix_fmt = av_get_pix_fmt(c.source);
        // Only the name rgb24 makes an RGB source; gray counts as YUV here.
        d.yuv = std::string(c.source) != "rgb24";
        OutputOptions s;
        s.pix_fmt = c.pix_fmt_flag;
        const PixelChoice choice = encoder_pixel_format(codec, c.kind, d, s, c.w, c.h);
        // av_get_pix_fmt_name gives null for AV_PIX_FMT_NONE, which EXPECT_STREQ reports as a
        // mismatch instead of crashing.
        EXPECT_STREQ(av_get_pix_fmt_name(choice.format), c.expected);
        EXPECT_EQ(choice.odd_size_444, c.odd_444);
    }
}

// The two flags fail in different ways: yuv420p12le is a real format that x264 does not take,
// while the other is no format at all. Each needs its own message.
TEST(EncoderPixelFormat, APixelFormatTheEncoderRefusesIsAUsageError) {
    const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    SourceDescription d;
    d.yuv = true;
    d.pix_fmt = AV_PIX_FMT_YUV420P;
    struct Case {
        const char *flag;
        const char *message;
    } cases[] = {{"yuv420p12le", "does not take"}, {"no-such-format", "no pixel format named"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flag);
        OutputOptions s;
        s.pix_fmt = c.flag;
        try {
            encoder_pixel_format(x264, Kind::Video, d, s, 96, 64);
            // Reached only if nothing was thrown. An exception other than UsageError is not caught
            // below, so GoogleTest reports that as a failure too.
            ADD_FAILURE() << "taken";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A stream with a display matrix, as the libraries give it.
struct Rotated {
    // The order of these two members matters: they are initialised as declared, and the stream is
    // made inside this context.
    AVFormatContext *fmt = avformat_alloc_context();
    AVStream *st = avformat_new_stream(fmt, nullptr);
    // Freeing the context also frees the stream, its side data and its metadata, so st must not be
    // used after this.
    ~Rotated() { avformat_free_context(fmt); }
    void matrix(double clockwise, bool mirrored) {
        // A display matrix is nine 32-bit integers, hence 36 bytes. The stream owns the buffer.
        auto *m = reinterpret_cast<int32_t *>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 36));
        av_display_rotation_set(m, clockwise);
        // The flip edits the matrix in place, so it has to follow av_display_rotation_set, which
        // overwrites all nine entries.
        if (mirrored) av_display_matrix_flip(m, 1, 0);
    }
};

struct TurnCase {
    double clockwise;
    bool mirrored;
    bool by_tag;  // the rotation tag instead of the matrix
    // Where the coded picture's top-left and top-right pixels show, in
    // the upright picture of a 3 x 2 coded picture.
    int tl_x, tl_y, tr_x, tr_y;
};

TEST(Orientation, TheCodedPictureTurnsAsItIsShown) {
    // In the 90 degree case a coded pixel (x, y) shows at (1 - y, x): the top left (0, 0) goes to
    // (1, 0) and the top right (2, 0) to (1, 2). 270 and -90 must agree, and the tag must turn the
    // same way as the matrix. The two corners together tell every turn and mirroring apart.
    const TurnCase cases[] = {
        {0, false, false, 0, 0, 2, 0},
        {90, false, false, 1, 0, 1, 2},   // clockwise: the top row becomes the right column
        {180, false, false, 2, 1, 0, 1},
        {270, false, false, 0, 2, 0, 0},
        {-90, false, false, 0, 2, 0, 0},
        {90, false, true, 1, 0, 1, 2},
        {0, true, false, 2, 0, 0, 0},     // mirrored left to right
    };
    for (const TurnCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.clockwise) + (c.mirrored ? " mirrored" : "") + (c.by_tag ? " tag" : ""));
        Rotated s;
        if (c.by_tag)
            av_dict_set(&s.st->metadata, "rotate", std::to_string(static_cast<int>(c.clockwise)).c_str(), 0);
        else
            s.matrix(c.clockwise, c.mirrored);
        // Starts at a value no case expects, so the check for 0 also proves that orientation_of
        // writes it.
        double unapplied = -1;
        const Orientation o = orientation_of(s.st, &unapplied);
        EXPECT_EQ(unapplied, 0);
        // Unequal sides make a mix-up of width and height show.
        Frame coded(3, 2);
        // The rows hold 1 2 3 and 11 12 13, so each pixel can be recognised by its value.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) coded.at(x, y).y = static_cast<short>(10 * y + x + 1);
        // The caller sizes the target: a quarter turn of 3 x 2 needs 2 x 3.
        Frame upright(o.transposed() ? 2 : 3, o.transposed() ? 3 : 2);
        turn_upright(coded, o, upright);
        EXPECT_EQ(upright.at(c.tl_x, c.tl_y).y, 1);
        EXPECT_EQ(upright.at(c.tr_x, c.tr_y).y, 3);
        // Every pixel lands somewhere, once.
        int sum = 0;
        for (int y = 0; y < upright.h; ++y)
            for (int x = 0; x < upright.w; ++x) sum += upright.at(x, y).y;
        EXPECT_EQ(sum, 1 + 2 + 3 + 11 + 12 + 13);
    }
    // No quarter turn: left as it is, and said.
    Rotated s;
    s.matrix(30, false);
    double unapplied = 0;
    EXPECT_TRUE(orientation_of(s.st, &unapplied).identity());
    // The matrix holds 16.16 fixed-point numbers, so the angle read back is not exactly 30.
    EXPECT_NEAR(unapplied, 30, 0.01);
}

struct FitCase {
    int w, h, fit_w, fit_h;
};

TEST(Fit, TheLargestSizeWithinTheLimitOfTheSameAspect) {
    // The tighter limit sets the scale and the other side is rounded to nearest: 3840x2160 is held
    // by its height, and 3840 * 2048 / 2160 = 3640.9 gives 3641. For 100x9000, 22.8 gives 23. A
    // size exactly at the limit is unchanged.
    const FitCase cases[] = {
        {3840, 2160, 3641, 2048}, {8192, 1024, 4096, 512}, {5000, 5000, 2048, 2048},
        {4096, 2048, 4096, 2048}, {4097, 10, 4096, 10},    {100, 9000, 23, 2048},
    };
    for (const FitCase &c : cases) {
        int w = 0, h = 0;
        fit_size(c.w, c.h, 4096, 2048, &w, &h);
        EXPECT_EQ(w, c.fit_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.fit_h) << c.w << "x" << c.h;
    }
}

struct PathCase {
    const char *format;
    bool full_range;
};

// Every format reaches editor pixels with the levels the planar form of
// its depth gives, whether read straight or through the libraries.
TEST(ToEditorPixels, EveryFormOfTheSameSamplesGivesTheSamePixels) {
    const PathCase cases[] = {{"yuv420p", false}, {"nv12", false},        {"yuvj420p", true},
                              {"yuv420p10le", false}, {"p010le", false},  {"yuv422p", false},
                              {"yuyv422", false},  {"yuv444p12le", true}, {"yuv440p", false}};
    const int w = 18, h = 10;
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.format);
        const AVPixelFormat fmt = av_get_pix_fmt(c.format);
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(fmt);
        // The depth of the first component stands for all three.
        const int depth = d->comp[0].depth;
        // The planar reference with the same samples.
        std::string planar_name = std::string("yuv") + (d->log2_chroma_w ? (d->log2_chroma_h ? "420p" : "422p")
                                                                          : (d->log2_chroma_h ? "440p" : "444p"));
        // p010le has both chroma shifts at 1 and a depth of 10, so its reference is yuv420p10le;
        // yuyv422 gives yuv422p. A yuvj format maps to the plain yuv name, and its range is
        // carried by full_range.
        if (depth > 8) planar_name += std::to_string(depth) + "le";
        const AVPixelFormat planar = av_get_pix_fmt(planar_name.c_str());
        AVFrame *ref = new_frame(planar, w, h);
        const int cw = AV_CEIL_RSHIFT(w, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(h, d->log2_chroma_h);
        const int top = (1 << depth) - 1;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? ch : h); ++y)
                for (int x = 0; x < (p ? cw : w); ++x) {
                    // A pattern of 0 to 250 stretched over all codes of the depth: 250 becomes 255
                    // at 8 bits and 1023 at 10. It therefore includes codes outside the limited
                    // range, where both paths must still agree.
                    const int v = ((x * 37 + y * 91 + p * 53) % 251) * top / 250;
                    if (depth > 8)
                        reinterpret_cast<uint16_t *>(ref->data[p] + y * ref->linesize[p])[x] = static_cast<uint16_t>(v);
                    else
                        ref->data[p][y * ref->linesize[p] + x] = static_cast<uint8_t>(v);
                }
        // The same samples in the format under test, repacked by hand.
        AVFrame *in = new_frame(fmt, w, h);
        for (int p = 0; p < 3; ++p) {
            const AVComponentDescriptor &comp = d->comp[p];
            for (int y = 0; y < (p ? ch : h); ++y)
                for (int x = 0; x < (p ? cw : w); ++x) {
                    const int v = depth > 8 ? reinterpret_cast<uint16_t *>(ref->data[p] + y * ref->linesize[p])[x]
                                            : ref->data[p][y * ref->linesize[p] + x];
                    // The descriptor says where each sample lives. In yuyv422 the luma has step 2
                    // and offset 0, while the chroma components have step 4 and offsets 1 and 3,
                    // all in plane 0.
                    uint8_t *at = in->data[comp.plane] + y * in->linesize[comp.plane] + x * comp.step + comp.offset;
                    // Both conditions count: nv12 chroma also has step 2, but its samples are
                    // single bytes, and a 16-bit write would spill into the neighbouring
                    // component. The shift puts p010 samples in the high bits, so 1023 is stored
                    // as 1023 << 6 = 65472.
                    if (comp.step >= 2 && depth > 8)
                        *reinterpret_cast<uint16_t *>(at) = static_cast<uint16_t>(v << comp.shift);
                    else
                        *at = static_cast<uint8_t>(v);
                }
        }
        if (c.full_range) ref->color_range = in->color_range = AVCOL_RANGE_JPEG;
        YuvLayout layout;
        // The reference must be a layout that is read straight, or there is nothing independent to
        // compare with.
        ASSERT_TRUE(direct_layout(planar, c.full_range, &layout));
        YuvToYc straight(layout);
        Frame expected(w, h);
        const uint8_t *planes[3] = {ref->data[0], ref->data[1], ref->data[2]};
        straight.convert(planes, ref->linesize, w, h, expected.pixels.data(), expected.pitch, 0, h);
        ToEditorPixels to_host;
        Frame got;
        to_host.convert(in, w, h, "test", got);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Equality is exact: repacking may not cost even one level.
                ASSERT_EQ(got.at(x, y).y, expected.at(x, y).y) << x << "," << y;
                ASSERT_EQ(got.at(x, y).cb, expected.at(x, y).cb) << x << "," << y;
                ASSERT_EQ(got.at(x, y).cr, expected.at(x, y).cr) << x << "," << y;
            }
        av_frame_free(&ref);
        av_frame_free(&in);
    }
}

// Out to the encoder's format and back in: editor pixels come back
// within half a step of the format, whatever its form.
TEST(FromEditorPixels, EveryEncoderFormComesBackWithinHalfAStep) {
    const char *formats[] = {"yuv420p", "yuv420p10le", "yuv422p10le", "yuv444p12le", "nv12",
                             "p010le",  "yuv440p",     "yuv444p",     "yuv420p12le"};
    const int w = 18, h = 10;
    for (const char *name : formats) {
        for (bool full : {false, true}) {
            SCOPED_TRACE(std::string(name) + (full ? " full" : " limited"));
            const AVPixelFormat fmt = av_get_pix_fmt(name);
            const int depth = av_pix_fmt_desc_get(fmt)->comp[0].depth;
            // Luma of every kind, chroma flat (halved chroma loses nothing).
            Frame frame(w, h);
            // Luma runs over 0 to 4096, both ends of the nominal range included. The two chroma
            // values differ in sign and size, so swapped components would show.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    frame.at(x, y) = PIXEL_YC{static_cast<short>((x * 613 + y * 211) % 4097), -1234, 1777};
            FromEditorPixels out;
            out.open(w, h, fmt, full, YcMatrix::Bt601);
            AVFrame *f = new_frame(fmt, w, h);
            out.convert(frame, f);
            // The tag must match the range given to open, because the conversion back is told the
            // range in no other way.
            f->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
            ToEditorPixels in;
            Frame back;
            in.convert(f, w, h, "test", back);
            // The size of one code in editor levels. Limited 8-bit luma has 219 steps, so 4096 /
            // 219 = 18.7 and the tolerance below is 9.85; at 10 bits there are 876 steps, which
            // gives 2.84. The extra 0.5 covers rounding back to whole editor levels.
            const double luma_step = 4096.0 / (full ? (1 << depth) - 1 : 219 << (depth - 8));
            // Limited chroma spans 224 steps instead of 219, so its tolerance is slightly tighter:
            // 9.64 at 8 bits.
            const double chroma_step = 4096.0 / (full ? (1 << depth) - 1 : 224 << (depth - 8));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    ASSERT_LE(std::abs(back.at(x, y).y - frame.at(x, y).y), luma_step / 2 + 0.5) << x << "," << y;
                    ASSERT_LE(std::abs(back.at(x, y).cb + 1234), chroma_step / 2 + 0.5) << x << "," << y;
                    ASSERT_LE(std::abs(back.at(x, y).cr - 1777), chroma_step / 2 + 0.5) << x << "," << y;
                }
            av_frame_free(&f);
        }
    }
}

}  // namespace
}  // namespace velkaro::media_detail
