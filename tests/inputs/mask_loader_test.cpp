// The mask picture: loading through the dialog, the checks and their
// messages, turning it upright, and what a mask does to the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/limits.h"
#include "pixels/convert.h"
#include "editor/text.h"
#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

const std::string kUnsupported = "このBMPファイルは未対応です。 24bitRGB形式のみ対応です。";
const std::string kBadWidth = "横幅が4の倍数のBMPしか読めないのごめん";
const std::string kCaption = "ベルカロフィルタ";

class MaskTest : public InputsTest {
protected:
    void expect_one_message(const ButtonPress &p, const std::string &text) {
        ASSERT_EQ(p.message_boxes.size(), 1u);
        EXPECT_EQ(cp932_to_utf8(p.message_boxes[0].text), text);
        EXPECT_EQ(cp932_to_utf8(p.message_boxes[0].caption), kCaption);
        EXPECT_EQ(p.message_boxes[0].owner, host->settings_window());
        EXPECT_EQ(p.message_boxes[0].type, 0u);  // a single OK button
    }
};

TEST_F(MaskTest, WithTheDefaultsAtFrameZeroTheFrameComesOutUnchanged) {
    // The model the other cases rest on.
    EXPECT_TRUE(same_pixels(render(), patterned_frame(kW, kH)));
}

TEST_F(MaskTest, LoadedMaskCutsAwayWhereItIsLightAndIsTurnedUpright) {
    // Top rows dark, bottom rows light, a light column: wrong-way-up shows.
    auto colour = [](int x, int y) { return y < 3 && x != 5 ? kDark : kLight; };
    const ButtonPress p = load_mask(mask_bmp(kW, kH, colour));
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.dialogs, 1);
    EXPECT_TRUE(p.message_boxes.empty());
    EXPECT_TRUE(same_pixels(render(), expected(kW, kH, colour)));
}

TEST_F(MaskTest, ThresholdBetweenKeptAndCutIsASumOf383) {
    // (127, 128, 128) keeps the pixel, (128, 128, 128) cuts it away; the
    // order of the bytes does not matter.
    auto colour = [](int x, int y) -> Bgr {
        switch ((x + y) % 4) {
        case 0: return {127, 128, 128};
        case 1: return {128, 128, 128};
        case 2: return {128, 127, 128};
        default: return {128, 128, 127};
        }
    };
    load_mask(mask_bmp(kW, kH, colour));
    EXPECT_TRUE(same_pixels(render(), expected(kW, kH, colour)));
}

TEST_F(MaskTest, RowsAreSwappedAroundTheMiddle) {
    // Heights 1 to 4: odd heights leave their middle row in place.
    struct Case {
        int height;
        std::vector<bool> dark_rows;  // upright
    };
    const Case cases[] = {
        {1, {true}},
        {2, {true, false}},
        {3, {true, false, false}},
        {3, {false, true, false}},
        {3, {true, true, false}},
        {4, {false, true, false, false}},
    };
    for (const Case &c : cases) {
        auto colour = [&c](int, int y) { return c.dark_rows[static_cast<size_t>(y)] ? kDark : kLight; };
        ASSERT_TRUE(load_mask(mask_bmp(kW, c.height, colour)).message_boxes.empty());
        EXPECT_TRUE(same_pixels(render(), expected(kW, c.height, colour))) << "height " << c.height;
    }
}

TEST_F(MaskTest, MaskSmallerThanTheFrameCutsAwayEverythingOutsideIt) {
    auto colour = [](int, int) { return kDark; };
    load_mask(mask_bmp(8, 4, colour));
    EXPECT_TRUE(same_pixels(render(), expected(8, 4, colour)));
}

// The same picture stored top row first, as a negative height says.
Bmp top_down(const Bmp &bottom_up) {
    Bmp b = bottom_up;
    const size_t stride = static_cast<size_t>(3 * b.width);
    const size_t rows = static_cast<size_t>(b.height);
    for (size_t r = 0; r < rows; ++r)
        std::copy(bottom_up.pixels.begin() + static_cast<std::ptrdiff_t>((rows - 1 - r) * stride),
                  bottom_up.pixels.begin() + static_cast<std::ptrdiff_t>((rows - r) * stride),
                  b.pixels.begin() + static_cast<std::ptrdiff_t>(r * stride));
    b.height = -b.height;
    return b;
}

TEST_F(MaskTest, TopDownMaskGivesTheSamePixelsAsTheSamePictureStoredBottomUp) {
    // No row is like another, and the picture is no mirror image of itself:
    // a flip, a missing one or a row off by one shows.
    auto colour = [](int x, int y) { return (x * 3 + y * y) % 5 < 2 ? kDark : kLight; };
    struct Setting {
        int frame;
        int check;  // a check box to tick, or -1
    };
    const Setting settings[] = {{0, -1}, {45, -1}, {90, 3}, {30, 1}};
    for (int height : {1, 2, 3, 5, kH}) {
        const Bmp upright = mask_bmp(kW, height, colour);
        for (const Setting &s : settings) {
            for (int c = 0; c < CHECK_COUNT; ++c) host->set_check(c, c == s.check);
            ASSERT_TRUE(load_mask(upright).message_boxes.empty());
            const Frame want = render(s.frame, 2 * kW, 2 * kH);
            const ButtonPress p = load_mask(top_down(upright), "top-down.bmp");
            EXPECT_TRUE(p.result);
            EXPECT_TRUE(p.message_boxes.empty()) << "height " << height;
            EXPECT_TRUE(same_pixels(render(s.frame, 2 * kW, 2 * kH), want))
                << "height " << height << ", frame " << s.frame;
        }
        // And both are the picture itself, upright.
        for (int c = 0; c < CHECK_COUNT; ++c) host->set_check(c, false);
        EXPECT_TRUE(same_pixels(render(), expected(kW, height, colour))) << "height " << height;
    }
}

TEST_F(MaskTest, ClearButtonSwitchesTheMaskOffAndRedraws) {
    load_mask(mask_bmp(kW, kH, left_light));
    host->show_frame(patterned_frame(kW, kH), 0);
    EXPECT_TRUE(same_pixels(*host->shown_frame(), expected(kW, kH, left_light)));
    const ButtonPress p = host->press_button(kMaskClear);
    EXPECT_TRUE(p.result);
    EXPECT_TRUE(p.redrawn);
    EXPECT_EQ(p.dialogs, 0);
    EXPECT_TRUE(same_pixels(*host->shown_frame(), patterned_frame(kW, kH)));
}

TEST_F(MaskTest, LoadRedrawsTheShownFrame) {
    host->show_frame(patterned_frame(kW, kH), 0);
    const ButtonPress p = load_mask(mask_bmp(kW, kH, left_light));
    EXPECT_TRUE(p.redrawn);
    EXPECT_TRUE(same_pixels(*host->shown_frame(), expected(kW, kH, left_light)));
}

// Files the loader refuses with its message; afterwards no mask is in force,
// not even the one loaded before.
struct Refused {
    const char *what;
    Bmp bmp;
    const std::string *message;
};

Bmp with(std::function<void(Bmp &)> change, int w = 16, int h = 8) {
    Bmp b = mask_bmp(w, h, [](int, int) { return kDark; });
    change(b);
    return b;
}

const std::vector<Refused> &refused_files() {
    static const std::vector<Refused> cases = {
        {"8-bit", with([](Bmp &b) { b.bits = 8; }), &kUnsupported},
        {"32-bit", with([](Bmp &b) { b.bits = 32; }), &kUnsupported},
        {"compressed", with([](Bmp &b) { b.compression = 1; }), &kUnsupported},
        {"no BM magic", with([](Bmp &b) { b.magic = "MB"; }), &kUnsupported},
        {"format before width", with([](Bmp &b) { b.bits = 8; b.width = 6; }), &kUnsupported},
        {"width 642", with([](Bmp &) {}, 642, 2), &kBadWidth},
        {"width 6", with([](Bmp &b) { b.width = 6; }), &kBadWidth},
        {"width -6 (the width check comes first)", with([](Bmp &b) { b.width = -6; }), &kBadWidth},
        // Beyond what the buffers hold.
        {"width 2052", with([](Bmp &) {}, 2052, 1), &kUnsupported},
        {"width -4", with([](Bmp &b) { b.width = -4; }), &kUnsupported},
        {"width -2147483648", with([](Bmp &b) { b.width = INT32_MIN; }), &kUnsupported},
        {"offset 16 MiB", with([](Bmp &b) { b.width = 0; b.height = 1; b.pixel_offset = 16u << 20; }),
         &kUnsupported},
        {"offset 4 GiB - 1", with([](Bmp &b) { b.width = 0; b.height = 1; b.pixel_offset = 0xFFFFFFFFu; }),
         &kUnsupported},
        {"pixel array one byte past 16 MiB",
         with([](Bmp &b) { b.width = 2048; b.height = 2730; b.pixel_offset = (16u << 20) - 2730u * 6144u + 1u; }),
         &kUnsupported},
        {"height 2^31 - 1", with([](Bmp &b) { b.height = INT32_MAX; }), &kUnsupported},
        // Heights that hold no picture.
        {"height 0", with([](Bmp &b) { b.height = 0; }), &kUnsupported},
        {"height 0, width 0", with([](Bmp &b) { b.width = 0; b.height = 0; }), &kUnsupported},
        {"height -2147483648", with([](Bmp &b) { b.height = INT32_MIN; }), &kUnsupported},
        {"height -2147483648, width 0", with([](Bmp &b) { b.width = 0; b.height = INT32_MIN; }), &kUnsupported},
        {"height 0, width 6 (the width check comes first)", with([](Bmp &b) { b.width = 6; b.height = 0; }),
         &kBadWidth},
        // A top-down picture's rows are bounded as an upright one's.
        {"height -(2^31 - 1)", with([](Bmp &b) { b.height = -INT32_MAX; }), &kUnsupported},
        {"top-down pixel array one byte past 16 MiB",
         with([](Bmp &b) { b.width = 2048; b.height = -2730; b.pixel_offset = (16u << 20) - 2730u * 6144u + 1u; }),
         &kUnsupported},
    };
    return cases;
}

TEST_F(MaskTest, RefusedFilesShowTheirMessageAndLeaveNoMaskInForce) {
    for (const Refused &c : refused_files()) {
        ASSERT_TRUE(load_mask(mask_bmp(kW, kH, left_light)).message_boxes.empty());
        Bmp b = c.bmp;
        if (b.pixel_offset > 1024) {
            // The header alone: the offset is the point, not the file's size.
            const std::string bytes = b.header();
            const ButtonPress p = press_with(kMaskLoad, dir.write("big.bmp", bytes));
            expect_one_message(p, *c.message);
        } else {
            const ButtonPress p = load_mask(b, "refused.bmp");
            EXPECT_TRUE(p.result) << c.what;  // the host redraws whatever came of it
            expect_one_message(p, *c.message);
        }
        EXPECT_TRUE(same_pixels(render(), patterned_frame(kW, kH))) << c.what;
    }
}

TEST_F(MaskTest, BoundsOfTheBuffersAreAccepted) {
    struct Case {
        const char *what;
        Bmp bmp;
        bool header_only;
    };
    const Case cases[] = {
        {"width 2048", with([](Bmp &) {}, 2048, 1), false},
        {"width 0", with([](Bmp &b) { b.width = 0; }), false},
        {"width 640", with([](Bmp &) {}, 640, 1), false},
        {"width 0, 2^31 - 1 rows", with([](Bmp &b) { b.width = 0; b.height = INT32_MAX; }), false},
        {"width 0, top-down 2^31 - 1 rows", with([](Bmp &b) { b.width = 0; b.height = -INT32_MAX; }), false},
        {"offset just below 16 MiB, rows of no bytes",
         with([](Bmp &b) { b.width = 0; b.height = 1; b.pixel_offset = (16u << 20) - 1u; }), true},
        {"top-down pixel array ending at 16 MiB",
         with([](Bmp &b) { b.width = 2048; b.height = -2730; b.pixel_offset = (16u << 20) - 2730u * 6144u; }), true},
        {"pixel array ending at 16 MiB",
         with([](Bmp &b) { b.width = 2048; b.height = 2730; b.pixel_offset = (16u << 20) - 2730u * 6144u; }), true},
    };
    for (const Case &c : cases) {
        Bmp b = c.bmp;
        // Header alone: the rest of the buffer is zero, that is dark.
        const std::string bytes = c.header_only ? b.header() : b.bytes();
        const ButtonPress p = press_with(kMaskLoad, dir.write("bound.bmp", bytes));
        EXPECT_TRUE(p.message_boxes.empty()) << c.what;
    }
    // The last one is in force: 2048 x 2730 dark pixels keep the whole frame.
    EXPECT_TRUE(same_pixels(render(), patterned_frame(kW, kH)));
}

TEST_F(MaskTest, FileThatCannotBeOpenedShowsItsPathAndKeepsThePreviousMask) {
    load_mask(mask_bmp(kW, kH, left_light));
    const std::string missing = dir.file("ない.bmp");
    const ButtonPress p = press_with(kMaskLoad, missing);
    ASSERT_EQ(p.message_boxes.size(), 1u);
    // The plug-in's own text, with the path's bytes inserted as given.
    EXPECT_EQ(p.message_boxes[0].text, "\x83\x7D\x83\x58\x83\x4E\x97\x70\x42\x4D\x50\x83\x74\x83\x40\x83\x43\x83\x8B"
                                       "\x82\xAA\x8A\x4A\x82\xAF\x82\xDC\x82\xB9\x82\xF1[" +
                                           missing + "]");
    EXPECT_TRUE(same_pixels(render(), expected(kW, kH, left_light)));
}

TEST_F(MaskTest, RestartedFilterHasNoMaskInForce) {
    // func_exit releases the buffer the mask points into.
    load_mask(mask_bmp(kW, kH, left_light));
    host->stop();
    host->start();
    EXPECT_TRUE(same_pixels(render(), patterned_frame(kW, kH)));
}

TEST_F(MaskTest, MaskIsReadFromTheFileBytesUpTo16MiB) {
    // A mask whose pixel array lies beyond the header, at an odd offset.
    Bmp b = mask_bmp(kW, kH, left_light);
    b.pixel_offset = 1001;
    load_mask(b);
    EXPECT_TRUE(same_pixels(render(), expected(kW, kH, left_light)));
}

TEST_F(MaskTest, FileLongerThan16MiBIsReadUpTo16MiB) {
    // One row of 4 pixels ending exactly at 16 MiB, then more file.
    Bmp b = mask_bmp(4, 1, [](int, int) { return kDark; });
    b.pixel_offset = (16u << 20) - 12u;
    std::string bytes = b.bytes();
    bytes.append(4096, '\xFF');
    const ButtonPress p = press_with(kMaskLoad, dir.write("long.bmp", bytes));
    EXPECT_TRUE(p.message_boxes.empty());
    EXPECT_TRUE(same_pixels(render(), expected(4, 1, [](int, int) { return kDark; })));
}

}  // namespace
}  // namespace velkaro::testing
