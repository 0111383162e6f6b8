// The frame pass with a mask in force against the plain reference, which
// tests the mask's own bytes pixel by pixel: masks of many shapes and sizes,
// stored either way up, narrower, wider and taller than the frames, with
// runs that start and end on every side of 64-pixel boundaries; and what
// happens to the mask across loads, a clear, a refused file and restarts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/limits.h"
#include "tests/support/reference.h"
#include "tests/support/side_files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

constexpr int kMaskLoad = 40101;
constexpr int kMaskClear = 40102;

using Colour = std::function<Bgr(int, int)>;

// A mask picture and the file that holds it, bottom row first as usual or,
// with a negative height, top row first.
struct MaskPicture {
    RefMask ref;
    Bmp bmp;
};

MaskPicture make_mask(int w, int h, bool top_down, const Colour &colour) {
    MaskPicture m;
    m.ref.width = w;
    m.ref.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bgr c = colour(x, y);
            m.ref.bgr.insert(m.ref.bgr.end(), c.begin(), c.end());
        }
    if (!top_down) {
        m.bmp = mask_bmp(w, h, colour);
    } else {
        m.bmp.width = w;
        m.bmp.height = -h;
        m.bmp.pixels = m.ref.bgr;
    }
    return m;
}

// Sums just either side of the threshold, so that a test of the wrong sum
// or the wrong bytes shows.
Bgr kept_near() {
    return Bgr{127, 128, 128};  // 383
}
Bgr cut_near() {
    return Bgr{128, 128, 128};  // 384
}

// Runs of 63, 64 and 65 pixels, kept, cut and kept, shifted by the row, so
// that runs begin and end at every position of a 64-bit word.
Bgr word_edges(int x, int y) {
    const int k = (x + 7 * y) % 192;
    return k < 63 ? kept_near() : k < 127 ? cut_near() : kept_near();
}

class MaskMap : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host->init_window();
    }

    RefSettings settings() const { return settings_of(*host); }

    ButtonPress press_load(const Bmp &bmp) {
        const std::string path = dir_.write("mask.bmp", bmp.bytes());
        host->on_load_dialog = [path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
        return host->press_button(kMaskLoad);
    }

    void load(const MaskPicture &m) {
        const ButtonPress p = press_load(m.bmp);
        ASSERT_TRUE(p.result);
        ASSERT_TRUE(p.message_boxes.empty());
    }

    void set_checks(const std::vector<int> &checks) {
        for (int i = 0; i < CHECK_COUNT; ++i) host->set_check(i, false);
        for (int check : checks) host->set_check(check, true);
    }

    // One frame through the filter, compared with the reference under the
    // given mask (none: no mask in force).
    ::testing::AssertionResult matches(const Frame &in, int frame_number, const RefMask *mask) {
        Frame out = in;
        if (!host->process(out, frame_number)) return ::testing::AssertionFailure() << "the callback failed";
        ::testing::AssertionResult same = same_pixels(out, reference_compose(settings(), frame_number, in, mask));
        if (!same) same << " at frame " << frame_number << ", " << in.w << "x" << in.h;
        return same;
    }

    ScratchDir dir_;
};

// Each mask, either way up, over frames of several sizes at the angles and
// settings that move the quadrants across it differently.
TEST_F(MaskMap, MasksOfManyShapesAndSizesMatchThePlainRule) {
    std::uint32_t seed = 5;
    std::vector<Bgr> speckle(300 * 200);
    for (Bgr &c : speckle) {
        seed = seed * 1664525u + 1013904223u;
        const int sum = 380 + static_cast<int>((seed >> 8) % 8);  // 380 to 387
        c = Bgr{static_cast<uint8_t>(sum / 3), static_cast<uint8_t>(sum / 3),
                static_cast<uint8_t>(sum - 2 * (sum / 3))};
    }
    struct MaskCase {
        const char *name;
        int w, h;
        Colour colour;
    };
    const MaskCase masks[] = {
        {"runs of 63, 64 and 65", 264, 200, word_edges},
        {"single-pixel columns", 132, 100, [](int x, int y) { return (x + y / 3) % 2 ? kept_near() : cut_near(); }},
        {"speckle at the threshold", 300, 200, [&speckle](int x, int y) { return speckle[y * 300 + x]; }},
        {"one word wide", 64, 64, [](int x, int y) { return (x * x + y) % 7 < 3 ? kDark : kLight; }},
        {"four pixels wide", 4, 150, [](int x, int y) { return (x + y) % 3 ? kDark : kLight; }},
        {"the blue byte alone decides", 68, 52,
         [](int x, int y) { return Bgr{static_cast<uint8_t>((x * 5 + y * 3) % 256), 64, 64}; }},
        {"all kept", 256, 192, [](int, int) { return kept_near(); }},
        {"all cut", 256, 192, [](int, int) { return cut_near(); }},
    };
    struct Setting {
        std::vector<int> checks;
        int radius, cut;
    };
    const Setting settings_table[] = {
        {{}, 1000, 100},       {{CHECK_BLEND}, 700, 100},         {{CHECK_RING}, 500, 100},
        {{CHECK_TRUE_CIRCLE, CHECK_SWING}, 1400, 80}, {{CHECK_BLEND, CHECK_COUNTER_CLOCKWISE}, 2200, 45},
    };
    struct Size {
        int w, h, pitch;
    };
    // Smaller, the same size and larger than the masks, odd sizes among them.
    const Size sizes[] = {{264, 200, 264}, {97, 61, 100}, {530, 130, 536}, {150, 410, 150}};
    const int frames[] = {0, 23, 45, 90, 133, 250};
    for (const MaskCase &m : masks) {
        for (bool top_down : {false, true}) {
            const MaskPicture mask = make_mask(m.w, m.h, top_down, m.colour);
            load(mask);
            for (const Size &s : sizes) {
                const Frame in = patterned_frame(s.w, s.h, s.pitch, s.w + m.w);
                for (const Setting &st : settings_table) {
                    set_checks(st.checks);
                    host->set_track(TRACK_RADIUS, st.radius);
                    host->set_track(TRACK_CUT, st.cut);
                    for (int frame : frames)
                        ASSERT_TRUE(matches(in, frame, &mask.ref))
                            << m.name << (top_down ? ", top-down" : "") << ", radius " << st.radius;
                }
            }
        }
    }
}

// The widest mask the loader takes, with frames reaching its last column
// and beyond, and a mask taller than any frame, with frames reaching the
// lowest row a frame can have.
TEST_F(MaskMap, MasksAtTheLoadersAndTheFramesBounds) {
    struct Case {
        const char *name;
        int mw, mh;
        bool top_down;
        int w, h;
    };
    const Case cases[] = {
        {"2048 wide, frame wider", 2048, 40, false, 2100, 36},
        {"2048 wide, top-down, frame as wide", 2048, 48, true, 2048, 48},
        {"2044 wide, frame wider", 2044, 30, false, 2200, 30},
        {"2100 rows, frame of 2048 rows", 8, 2100, false, 20, 2048},
        {"2100 rows, top-down, frame of 2047 rows", 8, 2100, true, 18, 2047},
        {"2048 rows, frame of 2048 rows", 12, 2048, true, 26, 2048},
    };
    for (const Case &c : cases) {
        const MaskPicture mask = make_mask(c.mw, c.mh, c.top_down, word_edges);
        load(mask);
        const Frame in = patterned_frame(c.w, c.h, c.w, c.mw);
        for (const std::vector<int> &checks : std::vector<std::vector<int>>{{}, {CHECK_BLEND}}) {
            set_checks(checks);
            host->set_track(TRACK_RADIUS, 1000);
            for (int frame : {0, 45, 100}) ASSERT_TRUE(matches(in, frame, &mask.ref)) << c.name;
            host->set_track(TRACK_RADIUS, 300);
            ASSERT_TRUE(matches(in, 200, &mask.ref)) << c.name;
        }
    }
}

// The common use: a mask of the frame's size at 1920 x 1080.
TEST_F(MaskMap, FrameSizedMaskAtVideoSize) {
    const int w = 1920, h = 1080;
    auto ellipses = [](int x, int y) {
        const long long ex = 2 * (x % 960) - 960, ey = 2 * (y % 540) - 540;
        const long long a = 864, b = 486;
        return ex * ex * b * b + ey * ey * a * a <= a * a * b * b ? kDark : kLight;
    };
    const Frame in = patterned_frame(w, h, w, 3);
    for (bool top_down : {false, true}) {
        const MaskPicture mask = make_mask(w, h, top_down, ellipses);
        load(mask);
        set_checks(top_down ? std::vector<int>{CHECK_BLEND} : std::vector<int>{});
        for (int frame : {0, 30, 77, 180}) ASSERT_TRUE(matches(in, frame, &mask.ref)) << top_down;
    }
}

// Each load replaces the mask in force whatever its size and way up; a
// clear, and a file refused after a good one, leave none in force; a
// cancelled dialog keeps the one there is.
TEST_F(MaskMap, LoadsClearsAndRefusalsLeaveOnlyTheMaskInForce) {
    const MaskPicture wide = make_mask(2048, 90, false, word_edges);
    const MaskPicture narrow =
        make_mask(36, 25, true, [](int x, int y) { return (x / 3 + y / 5) % 2 ? kept_near() : cut_near(); });
    const MaskPicture middle = make_mask(200, 150, false, [](int x, int y) {
        const int d = ((x % 50) - 25) * ((x % 50) - 25) + ((y % 40) - 20) * ((y % 40) - 20);
        return (d / 60) % 2 ? kLight : kDark;
    });
    const Frame in = patterned_frame(240, 160, 244, 9);
    host->set_track(TRACK_RADIUS, 800);
    auto all_match = [&](const RefMask *mask, const char *what) {
        for (int frame : {0, 40, 90, 222}) ASSERT_TRUE(matches(in, frame, mask)) << what;
    };

    load(wide);
    all_match(&wide.ref, "wide");
    load(narrow);
    all_match(&narrow.ref, "narrow after wide");
    load(middle);
    all_match(&middle.ref, "middle after narrow");
    load(wide);
    all_match(&wide.ref, "wide again");

    ASSERT_TRUE(host->press_button(kMaskClear).result);
    all_match(nullptr, "cleared");
    load(narrow);
    all_match(&narrow.ref, "narrow after the clear");

    // Cancelled: the mask stays.
    host->on_load_dialog = [](const LoadDialogRequest &) { return LoadDialogAnswer(); };
    EXPECT_TRUE(host->press_button(kMaskLoad).message_boxes.empty());
    all_match(&narrow.ref, "narrow after a cancelled dialog");

    // A width that is no multiple of 4, after a good mask: none in force.
    Bmp refused = middle.bmp;
    refused.width = 198;
    const ButtonPress p = press_load(refused);
    ASSERT_EQ(p.message_boxes.size(), 1u);
    all_match(nullptr, "refused after middle");
    load(middle);
    all_match(&middle.ref, "middle after the refusal");
}

// A second func_init leaves the loaded mask in force; func_exit takes it
// away, and a mask loaded after the restart is the one in force.
TEST_F(MaskMap, RestartsKeepOrDropTheMaskAsTheBuffersGo) {
    const MaskPicture mask = make_mask(264, 200, false, word_edges);
    const MaskPicture other = make_mask(100, 60, true, [](int x, int y) { return (x * y) % 5 ? kDark : kLight; });
    const Frame in = patterned_frame(264, 200, 264, 4);
    host->set_track(TRACK_RADIUS, 1200);
    load(mask);
    for (int frame : {0, 60}) ASSERT_TRUE(matches(in, frame, &mask.ref));

    EXPECT_TRUE(host->filter().func_init(&host->filter()));
    for (int frame : {0, 60, 135}) EXPECT_TRUE(matches(in, frame, &mask.ref)) << "after a second func_init";

    host->stop();
    host->start();
    for (int frame : {0, 60}) EXPECT_TRUE(matches(in, frame, nullptr)) << "after a restart";
    load(other);
    for (int frame : {0, 60, 135}) EXPECT_TRUE(matches(in, frame, &other.ref)) << "loaded after the restart";
}

}  // namespace
}  // namespace velkaro::testing
