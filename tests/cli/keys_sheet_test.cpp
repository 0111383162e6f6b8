// A keyed sheet: each frame at the values its keys give it, with those
// values under it; and the labels' figures for every setting's name.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control/settings.h"
#include "host/limits.h"
#include "pictures/contact_sheet.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/side_files.h"

namespace velkaro::testing {
namespace {

// Joins each figure's rows into one string and collects the strings in a set, so two characters
// drawn alike collide. Then it walks every setting's name, so a new setting with a letter that has
// no figure fails here.
TEST(SheetFigures, EverySettingsNameCanBeWrittenAndNoTwoLettersLookAlike) {
    std::set<std::string> looks;
    for (char c : std::string("0123456789abcdefgilnoprstuwx")) {
        const char *const *rows = sheet_figure(c);
        // Must stop the test, since the loop below reads through this pointer.
        ASSERT_NE(rows, nullptr) << c;
        std::string look;
        for (int r = 0; r < kSheetFigureHeight; ++r) look += rows[r];
        EXPECT_TRUE(looks.insert(look).second) << c << " looks like another";
    }
    for (const SettingSpec &s : setting_table())
        for (const char *p = s.name; *p; ++p) EXPECT_NE(sheet_figure(*p), nullptr) << s.name;
    EXPECT_EQ(sheet_figure('?'), nullptr);
}

#ifndef _WIN32
// Builds the expected sheet by hand: the plugin is run through the host with plain values for each
// cell, and the frames and labels are laid out by the same functions the sheet uses. The command's
// keyed output must have the same pixels.
TEST(KeyedSheet, EachFrameAtItsKeysValuesWithTheValuesUnderIt) {
    ScratchDir dir;
    const std::vector<Frame> in = {patterned_frame(40, 30, 0, 1), patterned_frame(40, 30, 0, 2)};
    const std::string input = dir.write("in.yc48", raw_frames(in));
    const std::string out = dir.file("sheet.yc48");
    // At speed 250 a turn is 144 frames: frames 0, 36, 72 and 108.
    const CliRun r = run_cli({"sheet", input, "--size", "40x30", "-o", out, "--count", "4", "--speed", "250",
                              "--radius", "0=300;108=1380", "--ring=0=0;72=1", "--quiet"},
                             dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    struct Cell {
        int number, radius;
        bool ring;
    };
    // The radius grows by 1080 / 108 = 10 a frame, so frame 36 has 300 + 360 = 660. The ring
    // switches at its key, frame 72.
    const Cell cells[] = {{0, 300, false}, {36, 660, false}, {72, 1020, true}, {108, 1380, true}};
    EditorHost host(plugin());
    host.set_track(TRACK_SPEED, 250);
    host.open_source(input);
    host.start();
    std::vector<Frame> frames;
    std::vector<std::vector<std::string>> labels;
    for (const Cell &c : cells) {
        // The host keeps its settings between cells, so both keyed ones are set anew for each.
        host.set_track(TRACK_RADIUS, c.radius);
        host.set_check(CHECK_RING, c.ring);
        Frame f = in[c.number == 0 ? 0 : 1];  // the last frame holds
        host.process(f, c.number);
        frames.push_back(f);
        // Three lines a cell, for example "36", "radius 660", "ring 0". Speed is the same
        // throughout and gets no line.
        labels.push_back({std::to_string(c.number), "radius " + std::to_string(c.radius),
                          std::string("ring ") + (c.ring ? "1" : "0")});
    }
    // Four cells of 40x30; 3 matches the lines of a label and 11 the length of "radius 1380", the
    // longest.
    const SheetLayout l = sheet_layout(4, 40, 30, 3, 11);
    const std::vector<Frame> got = parse_raw_frames(read_file(out), l.width, l.height);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same_pixels(got[0], build_sheet(l, frames, labels)));
}
#endif

}  // namespace
}  // namespace velkaro::testing
