// Raw frames of editor pixels: the byte layout on disk, frames whose
// pitch is wider than their width, and files that end inside a frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/errors.h"
#include "io/raw_io.h"

namespace velkaro {
namespace {

// One name a process: CTest runs the cases side by side.
std::string temp_name(const char *leaf) {
    return (std::filesystem::temp_directory_path() /
            ("velkaro-raw-" + std::to_string(static_cast<long>(getpid())) + "-" + leaf))
        .string();
}

std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Neighbouring pixels and frames get different values, with cb negative, so swapped or shifted
// data shows. With seed 100, pixel (2, 1) is y 100 + 14 + 131 = 245, cb -2046 and cr 2048 - 1 -
// 100 = 1947.
Frame numbered_frame(int w, int h, int pitch, int seed) {
    Frame f(w, h, pitch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.at(x, y) = PIXEL_YC{static_cast<short>(seed + 7 * x + 131 * y), static_cast<short>(-2048 + x),
                                  static_cast<short>(2048 - y - seed)};
    for (int y = 0; y < h; ++y)  // padding the file must never see
        for (int x = w; x < pitch; ++x) f.at(x, y) = PIXEL_YC{-1, -1, -1};
    return f;
}

TEST(RawFrames, FileHoldsThreeLittleEndianValuesAPixelWithoutPadding) {
    const std::string path = temp_name("layout.yc48");
    Frame f(2, 1, 3);
    // The two bytes of each value differ, which shows their order: 0x0102 becomes 02 01, -2
    // becomes fe ff and 0x7f00 becomes 00 7f.
    f.at(0, 0) = PIXEL_YC{0x0102, -2, 0x7f00};
    f.at(1, 0) = PIXEL_YC{4096, -2048, 2048};
    f.at(2, 0) = PIXEL_YC{-1, -1, -1};
    auto sink = create_raw_sink(path, 2, 1);
    sink->write(f, 0);
    sink->finish();
    // Two pixels of three 2-byte values make 12 bytes. The third pixel is padding from the pitch
    // of 3 and would add six bytes of ff if it were written.
    const std::vector<unsigned char> want = {0x02, 0x01, 0xfe, 0xff, 0x00, 0x7f,
                                             0x00, 0x10, 0x00, 0xf8, 0x00, 0x08};
    EXPECT_EQ(file_bytes(path), want);
    std::remove(path.c_str());
}

struct RoundTrip {
    int w, h, pitch;
};

class RawRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(RawRoundTrip, FramesComeBackAsWritten) {
    const RoundTrip c = GetParam();
    const std::string path = temp_name("trip.yc48");
    std::vector<Frame> frames;
    // Seeds 0, 100 and 200 make the frames differ, so one that is repeated or read out of order is
    // noticed.
    for (int i = 0; i < 3; ++i) frames.push_back(numbered_frame(c.w, c.h, c.pitch, 100 * i));
    {
        // The block ends the sink's life before the file is measured and opened for reading.
        auto sink = create_raw_sink(path, c.w, c.h);
        for (const Frame &f : frames) sink->write(f, 0);
        sink->finish();
    }
    // Six bytes a pixel and no padding: three frames of 4 by 3 give 216 bytes, whether the pitch
    // is 4 or 9.
    EXPECT_EQ(file_bytes(path).size(), static_cast<size_t>(3 * c.w * c.h * 6));
    auto source = open_raw_source(path, c.w, c.h);
    EXPECT_EQ(source->info().frame_count, 3);
    // The reader has to step by the pitch of the frame it fills, not by that of the frame that was
    // written.
    Frame got(c.w, c.h, c.pitch + 5);  // a reader's frame of another pitch
    for (const Frame &want : frames) {
        ASSERT_TRUE(source->read(got));
        ASSERT_EQ(got.w, c.w);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                ASSERT_EQ(got.at(x, y).y, want.at(x, y).y) << x << "," << y;
                ASSERT_EQ(got.at(x, y).cb, want.at(x, y).cb);
                ASSERT_EQ(got.at(x, y).cr, want.at(x, y).cr);
            }
    }
    // The end of the file after a whole frame is an ordinary false, not an exception.
    EXPECT_FALSE(source->read(got));
    std::remove(path.c_str());
}

// The sizes cover a pitch equal to the width, pitches beyond it, odd widths and a single pixel.
INSTANTIATE_TEST_SUITE_P(Pitches, RawRoundTrip,
                         testing::Values(RoundTrip{4, 3, 4}, RoundTrip{4, 3, 9}, RoundTrip{17, 5, 17},
                                         RoundTrip{1, 1, 1}, RoundTrip{33, 2, 40}));

TEST(RawFrames, AFileOfNoWholeNumberOfFramesIsRefused) {
    const std::string path = temp_name("short.yc48");
    {
        std::ofstream out(path, std::ios::binary);
        // One whole 4 by 2 frame is 48 bytes, and the 6 more are a single pixel of a second. The
        // refusal is expected on opening, before any frame is read.
        out << std::string(4 * 2 * 6 + 6, '\0');
    }
    EXPECT_THROW(open_raw_source(path, 4, 2), UserError);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace velkaro
