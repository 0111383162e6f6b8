// The two file formats' parsing on memory, without the editor's dialog: the
// same functions the loaders use (and the fuzz targets call), from the
// plug-in's own objects linked into this program.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inputs/inputs.h"
#include "tests/support/side_files.h"

namespace velkaro::testing {
namespace {

// A line counts when it holds two runs of decimal digits, and whatever stands before or between
// them merely separates. So "12.5,300" gives 12 and 5 and drops 300, "-5,300" loses its sign, and
// "10" alone is refused. Leading zeros don't mean octal: "0008" is 8.
TEST(SeqLineParser, FirstTwoDigitRuns) {
    struct Case {
        const char *line;
        int ok;
        int frame;
        int value;
    };
    // Runs too large for an int wrap modulo 2^32 and are then read as signed: 3000000000 -
    // 4294967296 = -1294967296, and 4294967296 becomes 0. In the last case the bytes 83 5C are no
    // digits, so they end the value at 2; its literal is split because the hex escape would
    // otherwise take the 3 as one more digit.
    const Case cases[] = {
        {"0,1000\n", 1, 0, 1000},
        {"12.5,300", 1, 12, 5},
        {"-5,300", 1, 5, 300},
        {"10", 0, 0, 0},
        {"10\n", 0, 0, 0},
        {"", 0, 0, 0},
        {"10,20,30", 1, 10, 20},
        {"frame,radius", 0, 0, 0},
        {"x1,y2", 1, 1, 2},
        {"\t7 8", 1, 7, 8},
        {"3000000000,1", 1, -1294967296, 1},
        {"2147483647,2147483648", 1, INT_MAX, INT_MIN},
        {"4294967295,4294967296", 1, -1, 0},
        {"1,99999999999999999999", 1, 1, 1661992959},  // 10^20 - 1 modulo 2^32
        {"007,0008", 1, 7, 8},
        {"1,2\x83\x5C" "3", 1, 1, 2},
    };
    for (const Case &c : cases) {
        // No case expects -99, so an accepted line that left an output unset would fail. For a
        // refused line the outputs aren't compared.
        int f = -99, v = -99;
        EXPECT_EQ(parse_seq_line(c.line, &f, &v), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(f, c.frame) << c.line;
            EXPECT_EQ(v, c.value) << c.line;
        }
    }
}

TEST(SeqReader, StopsAtCapacityAndSplitsLongLines) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The long line is 9 blanks and 8 more characters, 17 with its line end, so it can't fit the
    // buffer. Its tail "4\n" is parsed alone, has one number and gives no entry, as does "none".
    // That leaves 1, 2, 3 and 5 as the four entries and 6,6 as the one too many.
    const std::string text = "1,1\nnone\n2,2\n" + std::string(9, ' ') + "3,3,4,4\n5,5\n6,6\n";
    std::fputs(text.c_str(), f);
    std::rewind(f);
    // One entry more than the capacity passed below, and zeroed, so that storing 6,6 would show in
    // table[4].
    SEQ_ENTRY table[5] = {};
    char line[16];
    // Lines come in pieces of at most 15 characters: "         3,3,4," and "4\n".
    const int n = read_radius_sequence(f, table, 4, line, sizeof line);
    std::fclose(f);
    ASSERT_EQ(n, 4);
    const int want[4][2] = {{1, 1}, {2, 2}, {3, 3}, {5, 5}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table[i].frame, want[i][0]) << i;
        EXPECT_EQ(table[i].value, want[i][1]) << i;
    }
    EXPECT_EQ(table[4].frame, 0);  // nothing past the capacity
}

// Makes a buffer of exactly size bytes: a longer file is cut off, a shorter one is followed by
// zeros. A 78-byte file put into 66 bytes loses its last 12.
std::vector<unsigned char> as_buffer(const std::string &bytes, size_t size) {
    std::vector<unsigned char> b(size, 0);
    for (size_t i = 0; i < bytes.size() && i < size; ++i) b[i] = static_cast<unsigned char>(bytes[i]);
    return b;
}

Bmp dark(int w, int h) {
    return mask_bmp(w, h, [](int, int) { return kDark; });
}

TEST(MaskHeader, ChecksInOrderAndBoundsOfTheBuffer) {
    struct Case {
        const char *what;
        Bmp bmp;
        size_t buffer;  // 0: the file's own size
        int want;
    };
    // Takes the picture by value, edits that copy and returns it, so that each altered header fits
    // in one expression of the table.
    auto changed = [](Bmp b, auto change) {
        change(b);
        return b;
    };
    // The paired faults fix the order of the checks: 8 bits is reported before width 3, and width
    // 3 before height 0. A 4 x 2 picture needs 54 + 2 * 12 = 78 bytes, so 77 is refused and 78
    // passes. The pixel offset must lie inside the buffer even when the rows have no bytes: 99 of
    // 100 passes, 100 doesn't. Height -2^31, which has no positive int, is refused even at width
    // 0, where the size of the rows can't be the reason.
    const std::vector<Case> cases = {
        {"good", dark(4, 2), 0, MASK_HEADER_OK},
        {"8 bits and odd width", changed(dark(4, 2), [](Bmp &b) { b.bits = 8; b.width = 3; }), 0,
         MASK_HEADER_UNSUPPORTED},
        {"odd width", changed(dark(4, 2), [](Bmp &b) { b.width = 3; }), 0, MASK_HEADER_BAD_WIDTH},
        {"width -3", changed(dark(4, 2), [](Bmp &b) { b.width = -3; }), 0, MASK_HEADER_BAD_WIDTH},
        {"width -4", changed(dark(4, 2), [](Bmp &b) { b.width = -4; }), 0, MASK_HEADER_UNSUPPORTED},
        {"width 2048", dark(2048, 1), 0, MASK_HEADER_OK},
        {"width 2052", dark(2052, 1), 0, MASK_HEADER_UNSUPPORTED},
        {"one row short", dark(4, 2), 54 + 12, MASK_HEADER_UNSUPPORTED},
        {"one byte short", dark(4, 2), 54 + 23, MASK_HEADER_UNSUPPORTED},
        {"exactly the buffer", dark(4, 2), 54 + 24, MASK_HEADER_OK},
        {"rows in the zeros past the file", dark(4, 2), 4096, MASK_HEADER_OK},
        {"offset at the end, rows of no bytes", changed(dark(0, 1), [](Bmp &b) { b.pixel_offset = 100; }), 100,
         MASK_HEADER_UNSUPPORTED},
        {"offset before the end, rows of no bytes", changed(dark(0, 1), [](Bmp &b) { b.pixel_offset = 99; }), 100,
         MASK_HEADER_OK},
        {"height 0", changed(dark(4, 2), [](Bmp &b) { b.height = 0; }), 0, MASK_HEADER_UNSUPPORTED},
        {"height 0, width 3", changed(dark(4, 2), [](Bmp &b) { b.height = 0; b.width = 3; }), 0,
         MASK_HEADER_BAD_WIDTH},
        {"height 0, 8 bits", changed(dark(4, 2), [](Bmp &b) { b.height = 0; b.bits = 8; }), 0,
         MASK_HEADER_UNSUPPORTED},
        {"height -2^31", changed(dark(4, 2), [](Bmp &b) { b.height = INT_MIN; }), 0, MASK_HEADER_UNSUPPORTED},
        {"height -2^31, width 0", changed(dark(4, 2), [](Bmp &b) { b.height = INT_MIN; b.width = 0; }), 0,
         MASK_HEADER_UNSUPPORTED},
        {"top-down", changed(dark(4, 2), [](Bmp &b) { b.height = -2; }), 0, MASK_HEADER_OK},
        {"top-down, one byte short", changed(dark(4, 2), [](Bmp &b) { b.height = -2; }), 54 + 23,
         MASK_HEADER_UNSUPPORTED},
        {"top-down, exactly the buffer", changed(dark(4, 2), [](Bmp &b) { b.height = -2; }), 54 + 24,
         MASK_HEADER_OK},
        {"height -(2^31 - 1)", changed(dark(2048, 1), [](Bmp &b) { b.height = -INT_MAX; }), 0,
         MASK_HEADER_UNSUPPORTED},
        {"height 2^31 - 1", changed(dark(2048, 1), [](Bmp &b) { b.height = INT_MAX; }), 0,
         MASK_HEADER_UNSUPPORTED},
        {"width 0, 2^31 - 1 rows of no bytes", changed(dark(4, 1), [](Bmp &b) { b.width = 0; b.height = INT_MAX; }),
         0, MASK_HEADER_OK},
    };
    for (const Case &c : cases) {
        const std::string bytes = c.bmp.bytes();
        const std::vector<unsigned char> buf = as_buffer(bytes, c.buffer ? c.buffer : bytes.size());
        MASK_HEADER h{};
        EXPECT_EQ(check_mask_header(buf.data(), buf.size(), &h), c.want) << c.what;
    }
}

TEST(MaskHeader, NegativeHeightIsATopDownPictureOfThatManyRows) {
    struct Case {
        int file_height;
        int height;
        int top_down;
    };
    const Case cases[] = {{2, 2, 0}, {1, 1, 0}, {-1, 1, 1}, {-2, 2, 1}, {-3, 3, 1}};
    for (const Case &c : cases) {
        // Three rows are drawn, so none of the heights set next asks for more rows than the
        // picture was made with.
        Bmp b = dark(4, 3);
        b.height = c.file_height;
        const std::string bytes = b.bytes();
        const std::vector<unsigned char> buf = as_buffer(bytes, bytes.size());
        MASK_HEADER h{};
        ASSERT_EQ(check_mask_header(buf.data(), buf.size(), &h), MASK_HEADER_OK) << c.file_height;
        EXPECT_EQ(h.height, c.height) << c.file_height;
        EXPECT_EQ(h.top_down, c.top_down) << c.file_height;
        EXPECT_EQ(h.width, 4);
        EXPECT_EQ(h.pixel_offset, 54u);
    }
}

TEST(MaskHeader, BytesPastTheBufferReadAsZero) {
    // A buffer that ends inside the header: never read past, and a zero
    // magic is no BMP.
    const std::string bytes = dark(4, 2).bytes();
    // Size 29 cuts the two-byte bit count at offset 28 in half, and 33 takes the last byte of the
    // compression field at 30. The vector is exactly as long as the cut, so a read beyond it would
    // leave its storage.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{29}, size_t{33}}) {
        std::vector<unsigned char> buf(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        MASK_HEADER h{};
        EXPECT_EQ(check_mask_header(buf.data(), buf.size(), &h), MASK_HEADER_UNSUPPORTED) << size;
    }
}

// Each byte starts as its row's number, so after the flip row r must hold height - 1 - r. With 5
// rows, row 0 holds 4 and the middle row keeps its 2; with none, nothing may be touched.
TEST(MaskFlip, UprightInPlace) {
    for (int height : {0, 1, 2, 3, 4, 5}) {
        const int w = 4;
        std::vector<unsigned char> px(static_cast<size_t>(3 * w * (height > 0 ? height : 0)));
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i / (3 * w));  // row number
        unsigned char row[12];
        flip_mask_rows(px.data(), w, height, row);
        for (int r = 0; r < height; ++r)
            for (int i = 0; i < 3 * w; ++i)
                EXPECT_EQ(px[static_cast<size_t>(r * 3 * w + i)], height - 1 - r) << height << " row " << r;
    }
}

// The keep map against the mask's bytes: a bit for every pixel, set where the
// three bytes add up to 383 or less, clear past the width and in each row's
// spare last word, and no row written past those a frame can reach.
TEST(MaskKeepMap, OneBitAPixelSetWhereTheMaskKeeps) {
    struct Case {
        int width, height;
    };
    // The widths sit on both sides of multiples of 64, where a row's last bits fill a word or
    // start a new one. Width 0 leaves nothing but clear bits to write.
    const Case cases[] = {{0, 3},  {4, 1},   {60, 5},  {64, 4},    {68, 3},     {128, 2},
                          {132, 7}, {2044, 2}, {2048, 3}, {8, 2050}, {0, 2049}};
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::uint32_t seed = 17;
    for (const Case &c : cases) {
        std::vector<unsigned char> px(static_cast<size_t>(3 * c.width) * static_cast<size_t>(c.height));
        for (unsigned char &b : px) {
            seed = seed * 1664525u + 1013904223u;
            // Bytes near a third of the threshold, so that sums fall either
            // side of it, and now and then the ends of the range.
            const unsigned r = (seed >> 8) % 16;
            // The middle bytes run from 124 to 131, so three of them add up to between 372 and
            // 393. 127 + 128 + 128 = 383 is kept, 3 * 128 = 384 is not.
            b = static_cast<unsigned char>(r == 0 ? 0 : r == 1 ? 255 : 124 + r % 8);
        }
        const int pitch = MASK_KEEP_PITCH(c.width);
        const int rows = c.height < COVERAGE_ROWS ? c.height : COVERAGE_ROWS;
        // Room for one row more than written, and rubbish everywhere.
        std::vector<MASK_WORD> keep(static_cast<size_t>(pitch) * static_cast<size_t>(rows + 1), ~MASK_WORD{0});
        ASSERT_EQ(build_mask_keep(px.data(), c.width, c.height, keep.data()), pitch) << c.width;
        // The pitch counts words, not bytes, and leaves a whole spare word after the last pixel,
        // even where the width fills its words exactly.
        ASSERT_GE(pitch * MASK_WORD_BITS, c.width + MASK_WORD_BITS) << c.width;
        for (int y = 0; y < rows; ++y) {
            const MASK_WORD *k = &keep[static_cast<size_t>(y) * static_cast<size_t>(pitch)];
            for (int x = 0; x < pitch * MASK_WORD_BITS; ++x) {
                bool want = false;
                if (x < c.width) {
                    const unsigned char *m = &px[(static_cast<size_t>(y) * static_cast<size_t>(c.width) + x) * 3];
                    want = m[0] + m[1] + m[2] <= 383;
                }
                // Pixel 0 is the lowest bit of a row's first word, and higher bits lie further
                // right.
                const bool got = (k[x / MASK_WORD_BITS] >> (x % MASK_WORD_BITS)) & 1;
                ASSERT_EQ(got, want) << c.width << "x" << c.height << " at " << x << "," << y;
            }
        }
        for (int i = 0; i < pitch; ++i)
            EXPECT_EQ(keep[static_cast<size_t>(rows) * static_cast<size_t>(pitch) + i], ~MASK_WORD{0})
                << c.width << "x" << c.height << ": a row past " << rows << " was written";
    }
}

}  // namespace
}  // namespace velkaro::testing
