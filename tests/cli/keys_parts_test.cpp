// Keys and --chunk: the parts of a keyed render join into the keyed whole
// (lossless ffv1 .mkv, the frames compared), and a part made with other
// keys is refused by join.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

class KeyedParts : public RenderFixture {};

TEST_F(KeyedParts, KeyedPartsJoinIntoTheKeyedWholeAndOtherKeysAreRefused) {
    ClipSpec spec;
    spec.format = "matroska";
    spec.video_codec = "ffv1";
    spec.frames = 24;
    const std::string in = at("in.mkv");
    ASSERT_EQ(make_clip(in, spec), "");
    const std::vector<std::string> keys = {"--radius", "0=300;23=1800", "--ccw=0=0;13=1", "--vcodec", "ffv1"};
    auto render = [&](const std::string &out, std::vector<std::string> more) {
        std::vector<std::string> args = {"render", in, "-o", at(out), "--quiet", "--overwrite"};
        args.insert(args.end(), more.begin(), more.end());
        const CommandResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    render("whole.mkv", keys);
    for (int k = 1; k <= 3; ++k) {
        std::vector<std::string> more = keys;
        more.insert(more.end(), {"--chunk", std::to_string(k) + "/3"});
        render("part" + std::to_string(k) + ".mkv", more);
    }
    // Part 2 again with keys that give frame 0 the same values.
    render("other2.mkv", {"--radius", "0=300;23=1700", "--ccw=0=0;13=1", "--vcodec", "ffv1", "--chunk", "2/3"});

    const CommandResult joined =
        run({"join", at("part3.mkv"), at("part1.mkv"), at("part2.mkv"), "-o", at("joined.mkv")});
    ASSERT_EQ(joined.exit_code, 0) << joined.err;
    int w = 0, h = 0;
    const auto whole = decode_rgb(at("whole.mkv"), &w, &h);
    ASSERT_EQ(whole.size(), 24u);
    EXPECT_TRUE(decode_rgb(at("joined.mkv"), &w, &h) == whole) << "the joined frames are the keyed whole's";

    const CommandResult refused =
        run({"join", at("part1.mkv"), at("other2.mkv"), at("part3.mkv"), "-o", at("mixed.mkv")});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("was made with other settings"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(at("mixed.mkv")));
}

}  // namespace
}  // namespace velkaro::testing
