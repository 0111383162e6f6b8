// The velkaro command end to end on small raw files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/reference.h"
#include "tests/support/files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

// What one run of the command left behind. The status is -1 when there was no normal exit, which
// no real exit code from 0 to 255 can be mistaken for.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Each test gets a fresh folder, runs the real program through the shell with run(), and judges it
// by its status, its two output streams and the files it wrote. The program's path comes from the
// environment, so the tests can't run without VELKARO_CLI.
class Cli : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp() keeps the test's body from running, so no test starts without a
    // command or a folder.
    void SetUp() override {
        const char *cli = std::getenv("VELKARO_CLI");
        ASSERT_NE(cli, nullptr) << "VELKARO_CLI names the command under test";
        command = cli;
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A folder of this run's own: another run of the same tests may be
        // going on beside this one.
        std::string name = ::testing::TempDir() + "velkaro_cli_" + info->name() + "_XXXXXX";
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // The arguments go to the shell as they are, so callers must put single quotes around paths.
    // The two capture files are overwritten by the next run, which is why their contents are
    // copied into the Result.
    Result run(const std::string &args) const {
        const std::string out = path("stdout.txt"), err = path("stderr.txt");
        const std::string line = "'" + command + "' " + args + " >'" + out + "' 2>'" + err + "'";
        const int rc = std::system(line.c_str());
        Result r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }


    // A pixel is three 16-bit values, low byte first, so a 40x28 frame takes 40 * 28 * 6 = 6720
    // bytes. Leftover bytes that don't fill a frame are dropped without an error, so callers
    // should check the number of frames.
    std::vector<Frame> read_raw(const std::string &file, int w, int h) const {
        const std::string bytes = slurp(file);
        std::vector<Frame> frames;
        const size_t frame_bytes = static_cast<size_t>(w) * h * 6;
        for (size_t off = 0; off + frame_bytes <= bytes.size(); off += frame_bytes) {
            Frame f(w, h);
            for (int i = 0; i < w * h; ++i) {
                auto v = [&](int k) {
                    const size_t at = off + static_cast<size_t>(i) * 6 + k * 2;
                    // Without the casts a byte of 0x80 or more could turn negative and its sign
                    // bits would spoil the high byte. With them, 0x80 0x01 gives 0x0180 = 384, and
                    // 0xFF 0xFF becomes -1 in the short.
                    return static_cast<short>(static_cast<unsigned char>(bytes[at]) |
                                              (static_cast<unsigned char>(bytes[at + 1]) << 8));
                };
                f.pixels[static_cast<size_t>(i)] = PIXEL_YC{v(0), v(1), v(2)};
            }
            frames.push_back(f);
        }
        return frames;
    }

    std::string command;
    std::string dir;
};

// The output is compared with reference_compose(), pixel for pixel, for several sets of flags. The
// frame number counts up from --start, so --start=-5 must give the frames -5, -4 and -3.
TEST_F(Cli, RendersEveryFrameWithItsFrameNumberAndSettings) {
    std::vector<Frame> in;
    for (int i = 0; i < 3; ++i) in.push_back(patterned_frame(40, 28, 0, i));
    write_yc48(path("in.yc48"), in);

    struct Case {
        const char *flags;
        int start;
        RefSettings settings;
    };
    // These settings must say the same as the flags of the case that uses them: --speed 250 is
    // TRACK_SPEED 250, --bg 3 is TRACK_BACKGROUND 3, and so on. Change both together.
    RefSettings tuned;
    tuned.track[TRACK_SPEED] = 250;
    tuned.track[TRACK_RADIUS] = 1500;
    tuned.track[TRACK_CUT] = 80;
    tuned.track[TRACK_BACKGROUND] = 3;
    tuned.check[CHECK_COUNTER_CLOCKWISE] = tuned.check[CHECK_TRUE_CIRCLE] = tuned.check[CHECK_RING] = 1;
    RefSettings swing;
    swing.check[CHECK_BLEND] = swing.check[CHECK_SWING] = swing.check[CHECK_STRONG_SWING] = 1;
    swing.check[CHECK_FIXED_90] = 1;
    const Case cases[] = {
        {"", 0, RefSettings{}},
        {"--start 88", 88, RefSettings{}},
        {"--speed 250 --radius 1500 --cut 80 --bg 3 --ccw --circle --ring --start=-5", -5, tuned},
        {"--blend --swing --strong --fixed90 --start 7", 7, swing},
    };
    for (const Case &c : cases) {
        // The same output each time: replacing it needs --overwrite.
        const Result r =
            run("render '" + path("in.yc48") + "' -o '" + path("out.yc48") + "' --size 40x28 --overwrite " + c.flags);
        ASSERT_EQ(r.status, 0) << c.flags << ": " << r.err;
        const auto out = read_raw(path("out.yc48"), 40, 28);
        ASSERT_EQ(out.size(), 3u) << c.flags;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(same_pixels(out[static_cast<size_t>(i)], reference_compose(c.settings, c.start + i, in[static_cast<size_t>(i)])))
                << c.flags << ", frame " << i;
    }
    // At frame 0 with the defaults the picture is unchanged.
    const Result r = run("render '" + path("in.yc48") + "' -o '" + path("same.yc48") + "' --size 40x28");
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the first frame's 6720 bytes are compared, because the later ones have frame numbers 1
    // and 2.
    EXPECT_EQ(slurp(path("same.yc48")).substr(0, 40 * 28 * 6), slurp(path("in.yc48")).substr(0, 40 * 28 * 6));
}

// Covers bad flags, sizes, files and paths. Each run must fail, say why in one line, and leave no
// output file behind.
TEST_F(Cli, BadInputIsRefusedWithOneLineAndNoOutput) {
    write_yc48(path("in.yc48"), {patterned_frame(16, 8)});
    {
        std::ofstream odd(path("odd.yc48"), std::ios::binary);
        // A 16x8 frame takes 768 bytes, so these 773 are one frame and five bytes over.
        odd << std::string(16 * 8 * 6 + 5, '\0');
    }
    // One pixel wider than the limit of 4096, and only one row high to keep the file small.
    write_yc48(path("wide.yc48"), {patterned_frame(4097, 1)});
    const std::string in = "'" + path("in.yc48") + "'";
    const std::string out = "'" + path("out.yc48") + "'";
    struct Case {
        std::string args;
        const char *says;
    };
    // The values out of range lie just past an end: 501 for a range up to 500, 24 for one from 25,
    // and 8 for one up to 7.
    const Case cases[] = {
        {"render " + in + " -o " + out + " --size 16x8 --spin", "unknown option '--spin'"},
        {"render " + in + " -o " + out + " --size 16x8 --speed 501", "range 1 to 500"},
        {"render " + in + " -o " + out + " --size 16x8 --cut 24", "range 25 to 100"},
        {"render " + in + " -o " + out + " --size 16x8 --bg 8", "range 0 to 7"},
        {"render " + in + " -o " + out + " --size 16x8 --radius x", "whole number"},
        {"render " + in + " -o " + out + " --size 0x8", "two positive whole numbers"},
        {"render " + in + " -o " + out + " --size 16", "two positive whole numbers"},
        {"render " + in + " -o " + out + " --size -16x8", "two positive whole numbers"},
        {"render " + in + " -o " + out, "--size"},
        {"render '" + path("missing.yc48") + "' -o " + out + " --size 16x8", "missing.yc48"},
        {"render '" + path("odd.yc48") + "' -o " + out + " --size 16x8", "not a whole number"},
        {"render '" + path("wide.yc48") + "' -o " + out + " --size 4097x1", "limit of 4096x2048"},
        {"render " + in + " --size 16x8", "-o OUTPUT"},
        {"render " + in + " -o '" + path("no/such/dir/out.yc48") + "' --size 16x8", "cannot write"},
        {"render " + in + " -o " + out + " --size 16x8 --speed", "needs a value"},
        {"frobnicate", "unknown command"},
    };
    for (const Case &c : cases) {
        const Result r = run(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " said: " << r.err;
        EXPECT_EQ(r.err.rfind("velkaro: error: ", 0), 0u) << r.err;
        // The first newline must also be the last character, which rules out both a second line
        // and a missing line end.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        // No case may create this file, so one that does would make the later cases fail here as
        // well.
        EXPECT_FALSE(exists(path("out.yc48"))) << c.args;
    }
    // Nothing half-written is left beside the output either.
    const Result ls = run("--help");
    // test -z succeeds only when grep printed nothing, so status 0 means that no file name in the
    // folder contains "partial".
    EXPECT_EQ(std::system(("test -z \"$(ls '" + dir + "' | grep partial)\"").c_str()), 0);
    (void)ls;
}

// The help must list the filter's flags, and info must print the names and ranges in Japanese,
// compared byte for byte with the literals here.
TEST_F(Cli, HelpAndInfoDescribeTheFilter) {
    const Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    for (const char *flag : {"--speed", "--radius", "--cut", "--bg", "--ccw", "--circle", "--fixed90", "--blend",
                             "--ring", "--swing", "--strong", "--size", "--start", "--plugin", "-o"})
        EXPECT_NE(help.out.find(flag), std::string::npos) << flag;

    const Result info = run("info");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("ベルカロ"), std::string::npos);
    EXPECT_NE(info.out.find("半径0.1%  range 1 to 3000, default 1000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("*半径の値にｼｰｹﾝｽﾃﾞｰﾀを使用する"), std::string::npos);

    // A plugin named by its path must work too, and a path with no file behind it must end in a
    // failing status.
    const Result other = run("info --plugin '" + plugin_path() + "'");
    EXPECT_EQ(other.status, 0) << other.err;
    const Result none = run("info --plugin '" + path("nothing.so") + "'");
    EXPECT_NE(none.status, 0);
}

}  // namespace
}  // namespace velkaro::testing
