// `velkaro render` and `velkaro demo` on clips the tests make: what comes
// out (frames, size, rate, audio), one frame against the filter's raw
// output, chunked renders against the whole, and the failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "pixels/convert.h"
#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

namespace fs = std::filesystem;


// Renders made clips to files and checks what lands there: frame counts, size, rate and sound
// through probe(), exact bytes or pixels for lossless outputs, and for refused or interrupted runs
// the message, the exit code and the files left. clip() writes the input, run() starts the command
// through spawn() and waits for it, and a test that must act on a live process calls spawn()
// itself and does its own waitpid(). Runs within a test share one stderr.txt, which a new run
// overwrites, so run() reads it back before returning.
class MediaRender : public CommandTest {
protected:

    // Returns with the child still running, so the caller owns it and must reap it. Standard
    // output is dropped; standard error goes to err_file, which is emptied first.
    pid_t spawn(const std::vector<std::string> &args, const std::string &err_file) const {
        const pid_t pid = fork();
        if (pid == 0) {
            FILE *e = std::freopen(err_file.c_str(), "w", stderr);
            (void)e;
            FILE *o = std::freopen("/dev/null", "w", stdout);
            (void)o;
            exec_cli(args);
        }
        return pid;
    }

    CommandResult run(const std::vector<std::string> &args) const {
        const std::string err_file = (dir_ / "stderr.txt").string();
        const pid_t pid = spawn(args, err_file);
        int status = 0;
        waitpid(pid, &status, 0);
        CommandResult r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = file_bytes(err_file);
        return r;
    }

    // A clip with a moving pattern and, if asked, a tone: lossless video so
    // that what the filter sees is known.
    std::string clip(const std::string &name, bool audio, int frames = 30) {
        ClipSpec s;
        s.format = "matroska";
        s.video_codec = "ffv1";
        s.frames = frames;
        s.audio = audio;
        const std::string path = at(name);
        const std::string e = make_clip(path, s);
        // A failed ASSERT returns without a value, which a function returning a string cannot do,
        // hence EXPECT; the path is returned even if the clip was not made.
        EXPECT_EQ(e, "");
        return path;
    }

};

// Takes variadic arguments because the commas inside a braced list would split it for the
// preprocessor. The ASSERT within returns from the enclosing function, so use it where that is
// void; a failed render ends the test.
#define EXPECT_RENDERS(...)                                  \
    do {                                                     \
        const CommandResult r_ = run(__VA_ARGS__);                     \
        ASSERT_EQ(r_.exit_code, 0) << r_.err;                \
    } while (0)

// The extension alone picks the output's kind here, as no --format is given.
struct OutputCase {
    const char *ext;
    bool keeps_audio;  // the clip's AAC, copied or converted
};

TEST_F(MediaRender, EveryOutputKeepsFramesSizeRateAndWhereItCanTheAudio) {
    const std::string in = clip("in.mkv", true);
    const OutputCase cases[] = {{".mp4", true}, {".mkv", true}, {".mov", true},
                                {".webm", true}, {".y4m", false}, {".gif", false}};
    // The source's sound begins with the AAC encoder's lead-in, a frame
    // (1024 samples) before the first picture, and is kept from there.
    const double sound = 30 / 25.0 + 1024 / 48000.0;
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string out = at(std::string("out") + c.ext);
        EXPECT_RENDERS({"render", in, "-o", out, "--quiet"});
        const Probe p = probe(out);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.w, 96);
        EXPECT_EQ(p.h, 64);
        EXPECT_EQ(p.video_frames, 30);
        EXPECT_NEAR(static_cast<double>(p.fps_num) / p.fps_den, 25.0, 0.01);
        EXPECT_EQ(p.audio, c.keeps_audio);
        if (c.keeps_audio) {
            // sound is 1.2 s of pictures plus 0.0213 s of lead-in, about 1.221 s, so 1.171 to
            // 1.271 s is accepted.
            EXPECT_NEAR(p.audio_seconds, sound, 0.05);
        }
    }
}

TEST_F(MediaRender, ARangeTakesItsOwnStretchOfAudioAndStartsAtZero) {
    const std::string in = clip("in.mkv", true, 50);
    const std::string out = at("part.mp4");
    EXPECT_RENDERS({"render", in, "-o", out, "--from", "10", "--frames", "20"});
    const Probe p = probe(out);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.video_frames, 20);
    EXPECT_TRUE(p.audio);
    // Frames 10 to 29 last 0.8 s, while the whole clip's 50 last 2 s; sound copied from end to end
    // would show.
    EXPECT_NEAR(p.audio_seconds, 20 / 25.0, 0.05);
    // Kept source times would put the first picture at 10 / 25 = 0.4 s.
    EXPECT_NEAR(p.first_video_time, 0.0, 0.1);
}

TEST_F(MediaRender, OneFrameEqualsTheFiltersRawOutput) {
    const std::string in = clip("in.mkv", false);
    EXPECT_RENDERS({"render", in, "-o", at("all.yc48"), "--speed", "350"});
    // With a picture as output and no %d in its name, --from 7 writes that frame alone, though no
    // --frames is given.
    EXPECT_RENDERS({"render", in, "-o", at("f7.png"), "--speed", "350", "--from", "7"});
    const std::string raw = file_bytes(at("all.yc48"));
    const size_t frame_bytes = 96 * 64 * 6;
    ASSERT_EQ(raw.size(), 30 * frame_bytes);
    int w = 0, h = 0;
    const auto pictures = decode_rgb(at("f7.png"), &w, &h);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(w, 96);
    ASSERT_EQ(h, 64);
    const auto *px = reinterpret_cast<const unsigned char *>(raw.data() + 7 * frame_bytes);
    // The raw values are read as signed 16-bit, low byte first: the bytes 00 FF make 65280, which
    // the cast turns into -256.
    auto le16 = [](const unsigned char *p) { return static_cast<short>(p[0] | p[1] << 8); };
    for (int i = 0; i < w * h; ++i) {
        const PIXEL_YC yc{le16(px + 6 * i), le16(px + 6 * i + 2), le16(px + 6 * i + 4)};
        const PIXEL rgb = yc_to_rgb(yc);
        ASSERT_EQ(pictures[0][3 * i], rgb.r) << "pixel " << i;
        ASSERT_EQ(pictures[0][3 * i + 1], rgb.g) << "pixel " << i;
        ASSERT_EQ(pictures[0][3 * i + 2], rgb.b) << "pixel " << i;
    }
}

// Chunks of a render into a lossless output, joined, equal the whole render:
// the filter sees the same frame numbers either way.
TEST_F(MediaRender, ChunkedLosslessRendersJoinedEqualTheWhole) {
    const std::string in = clip("in.mkv", false);
    // --to includes its frame: the chunks hold frames 0 to 6, 7 to 19 and 20 to 29, that is 7 + 13
    // + 10 = 30 with no gap or overlap.
    const std::vector<std::vector<std::string>> chunks = {
        {"--frames", "7"}, {"--from", "7", "--to", "19"}, {"--from", "20"}};
    const std::vector<std::string> settings = {"--start", "40", "--speed", "270", "--blend", "--quiet"};
    auto with = [&](std::vector<std::string> a, const std::vector<std::string> &more) {
        a.insert(a.end(), more.begin(), more.end());
        a.insert(a.end(), settings.begin(), settings.end());
        return a;
    };

    // Raw frames and y4m: the chunks' frames one after another.
    for (const char *ext : {".yc48", ".y4m"}) {
        SCOPED_TRACE(ext);
        const std::string whole = at(std::string("whole") + ext);
        EXPECT_RENDERS(with({"render", in, "-o", whole}, {}));
        std::string joined, header;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const std::string part = at("part" + std::to_string(i) + ext);
            EXPECT_RENDERS(with({"render", in, "-o", part}, chunks[i]));
            std::string bytes = file_bytes(part);
            // A y4m file opens with one header line. It must be the same in the chunks, and is
            // kept from the first and cut from the others, or the joined bytes would hold it three
            // times.
            if (std::string(ext) == ".y4m") {
                const size_t eol = bytes.find('\n');
                ASSERT_NE(eol, std::string::npos);
                if (i == 0) header = bytes.substr(0, eol + 1);
                EXPECT_EQ(bytes.substr(0, eol + 1), header);
                bytes = i == 0 ? bytes : bytes.substr(eol + 1);
            }
            joined += bytes;
        }
        EXPECT_TRUE(joined == file_bytes(whole)) << "the joined chunks differ from the whole render";
    }

    // A picture sequence: the chunks fill in one folder what the whole
    // render writes in another, name for name.
    fs::create_directories(dir_ / "whole");
    fs::create_directories(dir_ / "chunks");
    EXPECT_RENDERS(with({"render", in, "-o", at("whole/f%03d.png")}, {}));
    // The pictures are numbered by source frame: the second chunk has to begin at f007.png. No
    // --overwrite is given, and a sequence refuses a picture that exists, so an overlap between
    // chunks would fail as well.
    for (const auto &c : chunks) EXPECT_RENDERS(with({"render", in, "-o", at("chunks/f%03d.png")}, c));
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_ / "whole")) names.insert(e.path().filename().string());
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(*names.begin(), "f000.png");
    EXPECT_EQ(*names.rbegin(), "f029.png");
    // file_bytes() gives an empty string for a file that is not there, so a picture the chunks did
    // not write counts as a difference.
    for (const std::string &n : names)
        EXPECT_TRUE(file_bytes(dir_ / "whole" / n) == file_bytes(dir_ / "chunks" / n)) << n;
}

TEST_F(MediaRender, DeepYuvKeepsItsLevelsOnTheWayIn) {
    // 10-bit luma ramp: more distinct levels than 8-bit RGB could carry.
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "ffv1";
    s.pix_fmt = "yuv444p10le";
    s.w = 1024;
    s.h = 16;
    s.frames = 1;
    // Plane 0 takes the 877 values from 64 to 940 (x = 1000, y = 0 gives 64 + 123 = 187), and row
    // 0 alone is wide enough to hold them all. The other planes stay at 512, the middle of the
    // 10-bit range, so the picture is grey.
    s.sample = [](int p, int x, int y, int) { return p == 0 ? 64 + (x + 61 * y) % 877 : 512; };
    ASSERT_EQ(make_clip(at("deep.mkv"), s), "");
    EXPECT_RENDERS({"render", at("deep.mkv"), "-o", at("deep.yc48")});
    const std::string raw = file_bytes(at("deep.yc48"));
    ASSERT_EQ(raw.size(), 1024u * 16 * 6);
    std::set<int> levels;
    for (size_t i = 0; i < raw.size(); i += 6)
        levels.insert(static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8);
    // A grey picture squeezed through 8 bits would leave at most 256 levels; 600 is well above
    // that and leaves room below the 877 put in.
    EXPECT_GT(levels.size(), 600u);
}

TEST_F(MediaRender, PicturesAndNumberedSequencesAreInputs) {
    ClipSpec s;
    s.format = "image2";
    s.video_codec = "png";
    s.pix_fmt = "rgb24";
    s.frames = 5;
    ASSERT_EQ(make_clip(at("in%02d.png"), s), "");
    EXPECT_RENDERS({"render", at("in%02d.png"), "-o", at("seq.mkv")});
    EXPECT_EQ(probe(at("seq.mkv")).video_frames, 5);
    EXPECT_RENDERS({"render", at("in03.png"), "-o", at("one.mp4")});
    const Probe p = probe(at("one.mp4"));
    EXPECT_EQ(p.video_frames, 1);
    EXPECT_EQ(p.w, 96);
}

TEST_F(MediaRender, WithoutInputTheTestCard) {
    EXPECT_RENDERS({"render", "-o", at("card.mp4")});
    const Probe p = probe(at("card.mp4"));
    EXPECT_EQ(p.w, 640);
    EXPECT_EQ(p.h, 480);
    EXPECT_EQ(p.video_frames, 360);
    EXPECT_EQ(p.fps_num, 30);
    EXPECT_EQ(p.fps_den, 1);
}

struct BadCase {
    const char *what;
    std::vector<std::string> args;  // {in} and {out} replaced
    const char *message;            // part of the one-line error
};

TEST_F(MediaRender, BadInputGetsOneLineAndNoOutput) {
    clip("in.mkv", false);
    std::ofstream(at("text.mp4")) << "not a video at all\n";
    ClipSpec big;
    big.format = "image2";
    big.video_codec = "png";
    big.pix_fmt = "rgb24";
    big.w = 4100;
    big.h = 8;
    big.frames = 1;
    ASSERT_EQ(make_clip(at("big.png"), big), "");
    // The clip has frames 0 to 29, so --from 30 is the first start past its end. text.mp4 has a
    // video's extension without a video's content, so the name alone must not be enough.
    const BadCase cases[] = {
        {"missing", {"render", at("none.mp4"), "-o", "{out}.mp4"}, "none.mp4"},
        {"not a video", {"render", at("text.mp4"), "-o", "{out}.mp4"}, "not a video"},
        {"unknown output", {"render", at("in.mkv"), "-o", "{out}.avi"}, "unsupported output"},
        {"too large", {"render", at("big.png"), "-o", "{out}.mp4"}, "larger than the filter's limit"},
        {"--to before --from", {"render", at("in.mkv"), "-o", "{out}.mp4", "--from", "5", "--to", "2"}, "--to"},
        {"past the end", {"render", at("in.mkv"), "-o", "{out}.mp4", "--from", "30"}, "past the end"},
    };
    int i = 0;
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = at("bad" + std::to_string(i++));
        std::vector<std::string> args = c.args;
        // A leading {out} gives way to this case's own path: {out}.mp4 becomes bad0.mp4 in the
        // scratch folder for the first case.
        for (std::string &a : args)
            if (a.rfind("{out}", 0) == 0) a = out + a.substr(5);
        const CommandResult r = run(args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("velkaro: error: "), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // The inputs avoid the prefix "bad", so a file that has it was left by a refused run.
    for (const auto &e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().rfind("bad", 0), std::string::npos) << e.path();
}

TEST_F(MediaRender, AnExistingOutputNeedsOverwrite) {
    const std::string in = clip("in.mkv", false, 5);
    for (const char *ext : {".yc48", ".mp4", ".y4m", ".png"}) {
        SCOPED_TRACE(ext);
        const std::string out = at(std::string("old") + ext);
        std::ofstream(out) << "keep me";
        const CommandResult r = run({"render", in, "-o", out});
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
        // The refusal must come before the file is opened for writing, which would already have
        // emptied it.
        EXPECT_EQ(file_bytes(out), "keep me");
        EXPECT_RENDERS({"render", in, "-o", out, "--overwrite"});
        EXPECT_NE(file_bytes(out), "keep me");
    }
    // A sequence refuses the first picture it would replace.
    std::ofstream(at("s002.png")) << "keep me";
    // The clash is with the third of five pictures, yet the first may not be left behind either.
    EXPECT_NE(run({"render", in, "-o", at("s%03d.png")}).exit_code, 0);
    EXPECT_EQ(file_bytes(at("s002.png")), "keep me");
    EXPECT_FALSE(fs::exists(at("s000.png")));
}

TEST_F(MediaRender, AnInterruptedRenderLeavesNothingUnderTheOutputsName) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string out = at("stopped.gif");
        const pid_t pid = spawn({"render", "-o", out}, at("stderr.txt"));
        // Wait until the output is being written (its temporary beside it),
        // then stop it.
        auto find_partial = [this, pid] { return output_being_written(pid, dir_); };
        std::string partial;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((partial = find_partial()).empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(partial.empty());
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // The command has to catch the signal and exit by itself: 130 for SIGINT, 143 for SIGTERM.
        // Death by the signal fails here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_FALSE(fs::exists(out));
        // A named temporary must be removed; a nameless one reads as a path ending in "(deleted)"
        // and goes with the process.
        EXPECT_FALSE(fs::exists(partial));
    }
}

TEST_F(MediaRender, TheDemoReplacesItsOwnFilesAndNoOthers) {
    const std::string demo = at("demo");
    EXPECT_RENDERS({"demo", demo, "--frames", "6", "--quiet"});
    std::set<std::string> made;
    for (const auto &e : fs::directory_iterator(demo)) made.insert(e.path().filename().string());
    EXPECT_EQ(made.count("mask.bmp"), 1u);
    for (const char *name : {"default", "circle", "ring", "blend-swing", "mask"}) {
        EXPECT_EQ(made.count(std::string(name) + ".mp4"), 1u) << name;
        EXPECT_EQ(made.count(std::string(name) + ".gif"), 1u) << name;
        EXPECT_EQ(probe(demo + "/" + name + ".gif").video_frames, 6) << name;
    }
    // Again: its own files are replaced.
    EXPECT_RENDERS({"demo", demo, "--frames", "4", "--quiet"});
    // 4 in place of 6 shows that the second run's file took over, with no --overwrite given.
    EXPECT_EQ(probe(demo + "/default.mp4").video_frames, 4);
    // A file of someone else's under one of its names is kept.
    const std::string other = at("other");
    fs::create_directories(other);
    std::ofstream(other + "/ring.gif") << "mine";
    // One foreign file is enough to fail the run, though the other names are free.
    EXPECT_NE(run({"demo", other, "--frames", "4", "--quiet"}).exit_code, 0);
    EXPECT_EQ(file_bytes(other + "/ring.gif"), "mine");
}

}  // namespace
}  // namespace velkaro::testing
