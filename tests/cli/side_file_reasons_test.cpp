// The command's own words on a side file: why the filter refuses a mask and
// what to do, and what it makes of one that is cut short.  The verdicts are
// held against the plug-in's own header check, linked from its objects.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "control/side_file_reasons.h"
#include "inputs/inputs.h"
#include "tests/support/side_files.h"

namespace velkaro::testing {
namespace {

// The size is given twice, as the bytes at hand and as the length of the whole file, so the mask
// is judged as one read completely.
MaskVerdict judge(const std::string &file) {
    return judge_mask(reinterpret_cast<const unsigned char *>(file.data()), file.size(), file.size(), "m.bmp");
}

Bmp dark(int w, int h) {
    return mask_bmp(w, h, [](int, int) { return kDark; });
}

// Works on a copy, and lets header fields contradict the pixels that follow: a height of 2731
// needs no 16 MiB of data. The plain function pointer takes only lambdas without captures.
std::string with(Bmp b, void (*change)(Bmp &)) {
    change(b);
    return b.bytes();
}

TEST(MaskReasons, EachRefusalSaysWhatIsWrongAndWhatToDo) {
    std::string distant = dark(8, 2).bytes();
    // Bytes 10 to 13 hold the pixel offset, lowest byte first, so this makes it 0x02000000 + 54 =
    // 33554486.
    distant[13] = '\x02';  // pixels from 32 MiB on
    struct Case {
        const char *what;
        std::string file;
        std::string says;
    };
    // The cases fix the order of the checks as well as the words. Seven bytes of text are told as
    // no BMP, not as cut short, so the signature comes before the length. 2052 divides by 4 and so
    // meets the width limit instead. For 2 pixels only 4 is offered, as the multiple below is 0.
    // At 2048 pixels a row takes 6144 bytes: 54 + 2731 * 6144 = 16779318 passes 16 MiB (16777216),
    // while 2730 rows end at 16773174.
    const std::vector<Case> cases = {
        {"empty", "", "m.bmp is empty; the filter takes only 24-bit uncompressed BMP pictures"},
        {"a PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'), "m.bmp is a PNG picture, not a BMP"},
        {"a JPEG", "\xFF\xD8\xFF\xE0" + std::string(40, '\0'), "m.bmp is a JPEG picture, not a BMP"},
        {"a GIF", "GIF89a" + std::string(40, '\0'), "m.bmp is a GIF picture, not a BMP"},
        {"text", "0,1000\n", "m.bmp is not a BMP picture (it does not start with \"BM\")"},
        {"a header cut short", dark(4, 1).bytes().substr(0, 20),
         "m.bmp is cut short: 20 bytes, less than a BMP's headers (54 bytes)"},
        {"8 bits", with(dark(4, 1), [](Bmp &b) { b.bits = 8; }),
         "m.bmp has 8 bits a pixel (a picture with a palette); the filter takes only 24-bit uncompressed BMP "
         "pictures: save it as a 24-bit BMP"},
        {"32 bits", with(dark(4, 1), [](Bmp &b) { b.bits = 32; }), "m.bmp has 32 bits a pixel (with an alpha channel"},
        {"bits no BMP has", with(dark(4, 1), [](Bmp &b) { b.bits = 2056; }),
         "m.bmp has 2056 bits a pixel, which no BMP picture has: the file is damaged"},
        {"RLE8", with(dark(4, 1), [](Bmp &b) { b.compression = 1; }),
         "m.bmp is a compressed BMP (RLE8); the filter takes only 24-bit uncompressed BMP pictures: save it again "
         "without compression"},
        {"JPEG inside", with(dark(4, 1), [](Bmp &b) { b.bits = 0, b.compression = 4; }),
         "m.bmp is a compressed BMP (JPEG)"},
        {"642 wide", dark(642, 1).bytes(),
         "m.bmp is 642 pixels wide; the filter takes only widths that are a multiple of 4: crop or extend it to 640 "
         "or 644 pixels"},
        {"2 wide", dark(2, 1).bytes(), "crop or extend it to 4 pixels"},
        {"a negative width", with(dark(4, 1), [](Bmp &b) { b.width = -4; }),
         "m.bmp has a negative width (-4) in its header"},
        {"2052 wide", dark(2052, 1).bytes(),
         "m.bmp is 2052 pixels wide; the filter takes masks up to 2048 pixels wide: scale it down or crop it"},
        {"pixels from 32 MiB on", distant, "m.bmp's header puts its pixels at byte 33554486, past the first 16 MiB"},
        {"no rows", with(dark(4, 1), [](Bmp &b) { b.height = 0; }), "m.bmp has no rows (its header gives a height of 0)"},
        {"the height no picture has", with(dark(4, 1), [](Bmp &b) { b.height = INT_MIN; }),
         "m.bmp has a height of -2147483648 in its header"},
        {"pixels past 16 MiB", with(dark(2048, 1), [](Bmp &b) { b.height = 2731; }),
         "m.bmp is 2048x2731 pixels, and its pixels end 16779318 bytes into the file, past the first 16 MiB, which "
         "is all the filter reads: at this width it takes at most 2730 rows; scale it down"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MaskVerdict v = judge(c.file);
        EXPECT_TRUE(v.refused);
        EXPECT_NE(v.reason.find(c.says), std::string::npos) << v.reason;
        EXPECT_EQ(v.reason.find('\n'), std::string::npos) << v.reason;
        EXPECT_EQ(v.warning, "");
    }
}

TEST(MaskReasons, AMaskCutShortIsTakenWithAWarning) {
    // A row of 16 pixels takes 48 bytes and needs no padding, so the whole file is 54 + 8 * 48 =
    // 438 bytes. Only complete rows count: with one byte gone, 383 bytes of pixels make 7 rows.
    const std::string full = dark(16, 8).bytes();
    Bmp top_down = dark(16, 8);
    // A negative height means that the top row comes first; the warning must still speak of 8
    // rows, not -8.
    top_down.height = -8;
    struct Case {
        const char *what;
        std::string file;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"whole", full, ""},
        {"longer than its pixels", full + "trailing bytes", ""},
        {"three rows", full.substr(0, 54 + 3 * 48), "m.bmp is cut short: 3 of 8 rows are in the file; the rest count as dark"},
        {"three rows and a half", full.substr(0, 54 + 3 * 48 + 24), "3 of 8 rows are in the file"},
        {"all but a byte", full.substr(0, full.size() - 1), "7 of 8 rows are in the file"},
        {"headers alone", full.substr(0, 54), "0 of 8 rows are in the file"},
        {"top row first", top_down.bytes().substr(0, 54 + 48), "1 of 8 rows are in the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const MaskVerdict v = judge(c.file);
        EXPECT_FALSE(v.refused) << v.reason;
        // A search for an empty text succeeds in every string, so a case without a warning needs
        // an exact comparison.
        if (c.warning.empty()) {
            EXPECT_EQ(v.warning, "");
        } else {
            EXPECT_NE(v.warning.find(c.warning), std::string::npos) << v.warning;
        }
    }
    // A file past the 16 MiB the filter reads: judged by its start alone.
    const MaskVerdict big = judge_mask(reinterpret_cast<const unsigned char *>(full.data()), kMaskHeadBytes,
                                       kMaskReadBytes * 2, "m.bmp");
    // The stated size is twice what the filter reads, though only the first kMaskHeadBytes are
    // handed over, so bytes not at hand must not be reported as rows cut off. The 438 bytes of
    // full have to cover kMaskHeadBytes, since judge_mask gets a bare pointer.
    EXPECT_FALSE(big.refused);
    EXPECT_EQ(big.warning, "");
}

// Header fields from the values where the filter's rules change.
std::string random_header(std::mt19937 &rng) {
    // Draws a position in the list, so a repeated value comes up more often: the magic is right
    // four times in five, which lets more headers reach the later checks. int64_t holds both
    // INT_MIN and 0xFFFFFFFF.
    auto pick = [&rng](std::initializer_list<int64_t> values) {
        std::vector<int64_t> v(values);
        return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
    };
    Bmp b;
    b.magic = pick({0, 1, 1, 1, 1}) ? "BM" : "BA";
    b.bits = static_cast<uint16_t>(pick({24, 24, 24, 8, 32, 0, 2056}));
    b.compression = static_cast<uint32_t>(pick({0, 0, 0, 1, 3}));
    b.width = static_cast<int32_t>(pick({0, 4, 6, 640, 642, 2048, 2052, -4, -6, INT_MIN, INT_MAX}));
    b.height = static_cast<int32_t>(pick({1, 8, 0, -1, -8, 2730, 2731, INT_MIN, INT_MAX, -INT_MAX}));
    b.pixel_offset = static_cast<uint32_t>(pick({54, 0, 1000, 16 * 1024 * 1024 - 1, 16 * 1024 * 1024, 0xFFFFFFFF}));
    std::string h = b.header();
    // The shorter lengths drop fields from the end: 12 cuts the pixel offset in half, and 0 leaves
    // no header at all.
    h.resize(static_cast<size_t>(pick({54, 54, 54, 40, 30, 12, 0})));
    return h;
}

TEST(MaskReasons, RefusedExactlyWhereThePluginRefusesAndForItsReason) {
    std::vector<unsigned char> buffer(MASK_FILE_BUF_SIZE, 0);
    // A fixed seed repeats the cases with the same standard library; another may draw others, as
    // the standard doesn't fix the algorithm of uniform_int_distribution.
    std::mt19937 rng(20261220);
    for (int i = 0; i < 5000; ++i) {
        const std::string head = random_header(rng);
        // Headers have at most 54 bytes, so clearing 64 removes the previous one. Without it a
        // shortened header would be completed by old fields, because the plug-in's check gets the
        // whole buffer.
        std::fill(buffer.begin(), buffer.begin() + 64, 0);
        std::copy(head.begin(), head.end(), buffer.begin());
        MASK_HEADER parsed;
        const int plugin = check_mask_header(buffer.data(), buffer.size(), &parsed);
        // The pixels' bytes need not be there: a short file is taken.
        const MaskVerdict v = judge_mask(buffer.data(), head.size(), head.size(), "m.bmp");
        SCOPED_TRACE(i);
        ASSERT_EQ(v.refused, plugin != MASK_HEADER_OK) << v.reason;
        // Taken from the buffer and not from the generator, so that a header cut before byte 18
        // counts as width 0, which is what the plug-in's check finds there.
        const int32_t width = static_cast<int32_t>(static_cast<uint32_t>(buffer[18]) | buffer[19] << 8 |
                                                   buffer[20] << 16 | static_cast<uint32_t>(buffer[21]) << 24);
        // The width's refusal is told as the plug-in tells it.
        const bool says_width = v.reason.find("a multiple of 4") != std::string::npos;
        // A negative width such as -4 has a sentence of its own, so the advice about multiples of
        // 4 is tied to positive widths, whatever code the plug-in gives.
        EXPECT_EQ(says_width, plugin == MASK_HEADER_BAD_WIDTH && width > 0) << v.reason;
    }
}

TEST(SideFileReasons, OpenFailuresAndKindsInPlainWords) {
    EXPECT_EQ(open_failure_reason("m.bmp", ENOENT), "m.bmp does not exist: check the name and the folder");
    EXPECT_NE(open_failure_reason("m.bmp", EACCES).find("permission denied"), std::string::npos);
    EXPECT_NE(open_failure_reason("m.bmp", EIO).find("m.bmp can't be opened: "), std::string::npos);
    EXPECT_EQ(file_kind(S_IFDIR), "a folder");
    EXPECT_EQ(file_kind(S_IFCHR), "a device");
#ifdef S_IFIFO
    EXPECT_EQ(file_kind(S_IFIFO), "a named pipe (FIFO)");
#endif
}

TEST(SideFileReasons, SequenceWarnings) {
    struct Case {
        std::string text;
        long lines;
        const char *warning;
    };
    // Only lines with a frame number and a radius count: a heading adds nothing, and 65537 blank
    // lines neither use up the limit nor hide the usable line after them.
    const std::vector<Case> cases = {
        {"0,1000\n5,300\n", 2, ""},
        {"", 0, "has no line with a frame number and a radius; the radius of --radius stays in force"},
        {"frame,radius\n", 0, "has no line with a frame number and a radius"},
        {std::string(65537, '\n') + "1,1\n", 1, ""},
    };
    for (const Case &c : cases) {
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(c.text.data(), 1, c.text.size(), f);
        // C requires a repositioning between writing to a stream and reading from it; this one
        // also puts the reader at the first byte.
        std::rewind(f);
        const long n = usable_sequence_lines(f);
        std::fclose(f);
        EXPECT_EQ(n, c.lines);
        const std::string w = sequence_warning("s.csv", n);
        if (*c.warning == '\0') {
            EXPECT_EQ(w, "");
        } else {
            EXPECT_NE(w.find(c.warning), std::string::npos) << w;
        }
    }
    // One more than kSequenceEntries is the smallest count past the limit, where an error of one
    // would show.
    EXPECT_NE(sequence_warning("s.csv", kSequenceEntries + 1).find("the filter takes the first 65536"),
              std::string::npos);
}

}  // namespace
}  // namespace velkaro::testing
