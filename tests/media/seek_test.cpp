// Ranges of `velkaro render`: a seek gives exactly the frames and numbers
// of the whole render; times as well as frame numbers; damaged and short
// inputs; and the refusals' messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

// Six bytes for each pixel of a 96 x 64 frame, 36864 in all. The .yc48 outputs hold nothing but
// frames (60 frames are exactly 60 * kFrameBytes), so a size divided by this is a frame count and
// n * kFrameBytes is the offset of output frame n.
constexpr size_t kFrameBytes = 96 * 64 * 6;  // a raw frame of the clips

class Ranges : public RenderFixture {
protected:
    // Makes a clip in the scratch folder and returns its full path. It returns a value, so it can
    // use only EXPECT: a failed make_clip is recorded, but the path still comes back and the
    // calling test goes on.
    std::string make(const std::string &name, const std::string &format, const std::string &codec, int frames,
                     const std::string &pix_fmt = "yuv420p") {
        ClipSpec s;
        s.format = format;
        s.video_codec = codec;
        s.pix_fmt = pix_fmt;
        s.frames = frames;
        // Image sequences and y4m streams can carry only pictures; every other format here gets a
        // sound track as well, so seeks are also tried on files with interleaved audio.
        s.audio = format != "image2" && format != "yuv4mpegpipe";
        const std::string path = at(name);
        EXPECT_EQ(make_clip(path, s), "");
        return path;
    }

    // Ten frames of video alone, the last of them cut off.
    std::string cut_short_clip(const std::string &name, const std::string &format, const std::string &codec);
};

struct SeekCase {
    // For image2 this is a numbered pattern, pic%03d.png, passed as it stands both to make_clip
    // and to the render command.
    const char *name;  // the clip's file name
    const char *format;
    const char *codec;
    const char *pix_fmt;
};

// Each clip is rendered once in full, then in short ranges that must match the same bytes of the
// full output. Comparing with the whole render, not with stored data, keeps the test independent
// of what the filter's pictures look like.
TEST_F(Ranges, ASeekGivesTheFramesAndNumbersOfTheWholeRender) {
    // Key frames every 10 frames; H.264 with B-frames reordered.
    const SeekCase cases[] = {
        {"h264.mp4", "mp4", "libx264", "yuv420p"},
        {"h264.mkv", "matroska", "libx264", "yuv420p"},
        {"h264.ts", "mpegts", "libx264", "yuv420p"},
        {"ffv1.mkv", "matroska", "ffv1", "yuv420p"},
        {"clip.y4m", "yuv4mpegpipe", "wrapped_avframe", "yuv420p"},
        {"pic%03d.png", "image2", "png", "rgb24"},
        {"mpeg2.ts", "mpegts", "mpeg2video", "yuv420p"},
    };
    // Both renders get the same settings, so a difference in the bytes can come only from the
    // range.
    const std::vector<std::string> settings = {"--speed", "170", "--start", "5"};
    for (const SeekCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = make(c.name, c.format, c.codec, 60, c.pix_fmt);
        std::vector<std::string> args = {"render", in, "-o", at("whole.yc48"), "--overwrite"};
        args.insert(args.end(), settings.begin(), settings.end());
        EXPECT_COMMAND_OK(args);
        const std::string whole = file_bytes(at("whole.yc48"));
        ASSERT_EQ(whole.size(), 60 * kFrameBytes);
        // With key frames every 10 frames, 10 falls on one, 9 and 11 lie on either side of it, 1
        // is in the first group and 27 and 53 are deep in later ones. The last range, 53 to 57,
        // still fits in the 60 frames.
        for (const int from : {1, 9, 10, 11, 27, 53}) {
            SCOPED_TRACE(from);
            args = {"render", in, "-o", at("part.yc48"), "--overwrite", "--from", std::to_string(from), "--frames", "5"};
            args.insert(args.end(), settings.begin(), settings.end());
            const CommandResult r = run(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err.find("velkaro: note:"), std::string::npos) << r.err;  // a seek: no note of decoding from the start
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a
            // mismatch, 184320 bytes each. The size check on the whole render keeps substr's
            // offset within the string.
            EXPECT_TRUE(file_bytes(at("part.yc48")) == whole.substr(from * kFrameBytes, 5 * kFrameBytes));
        }
    }
}

// The time stamps don't map to frame numbers by one rate: frame 30 is shown at 800 + 10 * 20 =
// 1000 ms, where a steady 25 fps would have frame 25. The range must still begin at the thirtieth
// frame counted from 0, as in the whole render.
TEST_F(Ranges, AVariableFrameRateIsDecodedFromTheStartAndSaysSo) {
    ClipSpec s;
    s.format = "mp4";
    s.video_codec = "libx264";
    s.frames = 40;
    // 25 frames a second, then 50.
    for (int n = 0; n < s.frames; ++n) s.times_ms.push_back(n < 20 ? n * 40 : 800 + (n - 20) * 20);
    ASSERT_EQ(make_clip(at("vfr.mp4"), s), "");
    EXPECT_COMMAND_OK({"render", at("vfr.mp4"), "-o", at("whole.yc48"), "--quiet"});
    const std::string whole = file_bytes(at("whole.yc48"));
    ASSERT_EQ(whole.size(), 40 * kFrameBytes);
    const CommandResult r = run({"render", at("vfr.mp4"), "-o", at("part.yc48"), "--from", "30", "--frames", "5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One line says so.
    const std::string note = "velkaro: note: " + at("vfr.mp4") + " has a variable frame rate: decoding from the start";
    // Position 0 means the note is the first thing on standard error. This run leaves out --quiet,
    // so other output may follow it.
    EXPECT_EQ(r.err.find(note), 0u) << r.err;
    // The search starts at 1 to pass over the note just matched; a hit would be a second one.
    EXPECT_EQ(r.err.find("velkaro: note:", 1), std::string::npos) << r.err;
    EXPECT_TRUE(file_bytes(at("part.yc48")) == whole.substr(30 * kFrameBytes, 5 * kFrameBytes));
}

struct TimeCase {
    // Options and their values in turn. The test labels each case with range[1], the first value,
    // so at least one pair is needed.
    std::vector<std::string> range;
    int from, frames;  // what it means at 25 fps
};

TEST_F(Ranges, FromAndToTakeTimesAsTheFramesShownThen) {
    const std::string in = make("in.mkv", "matroska", "ffv1", 60);
    EXPECT_COMMAND_OK({"render", in, "-o", at("whole.yc48"), "--quiet"});
    const std::string whole = file_bytes(at("whole.yc48"));
    // A time picks the frame on screen at that moment, rounding down: 0.999 s * 25 = 24.975 gives
    // frame 24, and 1.5 s gives 37. --to is inclusive, so 0.52s to 0.72s is frames 13 to 18, six
    // of them, and 37 to 59 is 23. The fourth case mixes a time with a plain frame number; the
    // last has no --from and starts at 0.
    const TimeCase cases[] = {
        {{"--from", "0.52s", "--to", "0:00.72"}, 13, 6},
        {{"--from", "1s", "--frames", "3"}, 25, 3},
        {{"--from", "0.999s", "--frames", "2"}, 24, 2},
        {{"--from", "0:01.5", "--to", "59"}, 37, 23},
        {{"--from", "0:0:2", "--frames", "4"}, 50, 4},
        {{"--to", "0.1s"}, 0, 3},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.range[1]);
        std::vector<std::string> args = {"render", in, "-o", at("part.yc48"), "--overwrite", "--quiet"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        EXPECT_COMMAND_OK(args);
        EXPECT_TRUE(file_bytes(at("part.yc48")) == whole.substr(c.from * kFrameBytes, c.frames * kFrameBytes));
    }
}

// Zeroes the JPEG data of pictures `damaged` of an mkv of mjpeg frames.
void damage_pictures(const std::string &path, const std::vector<int> &damaged) {
    std::string bytes = file_bytes(path);
    std::vector<size_t> starts;
    // Collects the offsets of the JPEG start markers in file order, so that starts[n] belongs to
    // picture n.
    for (size_t at = bytes.find("\xff\xd8\xff"); at != std::string::npos; at = bytes.find("\xff\xd8\xff", at + 1))
        starts.push_back(at);
    for (int n : damaged) {
        // ASSERT leaves only this helper, not the test that called it; the failure is still
        // recorded, and the file is then left as it was.
        ASSERT_GT(starts.size(), static_cast<size_t>(n));
        // The first end marker after the start closes the picture: within JPEG scan data an FF
        // byte is followed by a stuffed 00, so FF D9 doesn't turn up there by chance.
        const size_t end = bytes.find("\xff\xd9", starts[n]);
        ASSERT_NE(end, std::string::npos);
        // The + 2 takes in the end marker itself. Bytes are overwritten, not removed, so the
        // container's sizes and offsets still hold and the damaged picture keeps its packet and
        // its time.
        std::fill(bytes.begin() + starts[n], bytes.begin() + end + 2, '\0');
    }
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // a command reads them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The lines of a command's standard error that are its own.
std::string own_lines(const std::string &err) {
    std::string out;
    for (size_t from = 0; from < err.size();) {
        // A last line without a newline makes find return npos; min turns that into the end of the
        // text.
        const size_t eol = std::min(err.find('\n', from), err.size());
        // Compares the 9 characters of the prefix at the line's start. Lines from elsewhere, such
        // as a decoder's own messages, are dropped, so tests can compare the result for equality.
        if (err.compare(from, 9, "velkaro: ") == 0) out += err.substr(from, eol - from) + "\n";
        from = eol + 1;
    }
    return out;
}

TEST_F(Ranges, ADamagedFrameIsSkippedAndKeepsItsPlaceInTheNumbering) {
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "mjpeg";
    s.pix_fmt = "yuvj420p";
    s.frames = 10;
    ASSERT_EQ(make_clip(at("clean.mkv"), s), "");
    ASSERT_EQ(make_clip(at("damaged.mkv"), s), "");
    damage_pictures(at("damaged.mkv"), {4});
    const std::vector<std::string> settings = {"--speed", "330", "--quiet"};
    // `in` is a full path but `out` a bare name in the scratch folder. The settings are the same
    // for all three renders, which makes their bytes comparable.
    auto render = [&](const std::string &in, const std::string &out, std::vector<std::string> range) {
        std::vector<std::string> args = {"render", in, "-o", at(out)};
        args.insert(args.end(), range.begin(), range.end());
        args.insert(args.end(), settings.begin(), settings.end());
        return run(args);
    };
    ASSERT_EQ(render(at("clean.mkv"), "clean.yc48", {}).exit_code, 0);
    const CommandResult r = render(at("damaged.mkv"), "whole.yc48", {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(own_lines(r.err), "velkaro: warning: 9 frames rendered, 1 skipped as damaged (first at source frame 4)\n");
    const std::string clean = file_bytes(at("clean.yc48")), whole = file_bytes(at("whole.yc48"));
    ASSERT_EQ(whole.size(), 9 * kFrameBytes);
    // The frames after the damaged one have the numbers they have in the
    // clean clip.
    EXPECT_TRUE(whole.substr(0, 4 * kFrameBytes) == clean.substr(0, 4 * kFrameBytes));
    // The output closes up where the source has a gap: output frame 4 is source frame 5. Equality
    // with the clean clip shows it was rendered as number 5, not 4.
    EXPECT_TRUE(whole.substr(4 * kFrameBytes) == clean.substr(5 * kFrameBytes));
    // And chunks agree with the whole render.
    const CommandResult chunk = render(at("damaged.mkv"), "chunk.yc48", {"--from", "3", "--frames", "4"});
    ASSERT_EQ(chunk.exit_code, 0) << chunk.err;
    // --frames counts source frames, damaged ones included: 3, 4, 5 and 6 are asked for and 4 is
    // skipped, which leaves three. In the whole render those are output frames 3, 4 and 5.
    EXPECT_TRUE(file_bytes(at("chunk.yc48")) == whole.substr(3 * kFrameBytes, 3 * kFrameBytes));
}

TEST_F(Ranges, AShortOrUndecodableInputSaysSo) {
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "mjpeg";
    s.pix_fmt = "yuvj420p";
    s.frames = 10;
    ASSERT_EQ(make_clip(at("in.mkv"), s), "");
    const std::string bytes = file_bytes(at("in.mkv"));
    // Half the bytes keep the head of the file, with its declared length, and lose the later
    // frames.
    std::ofstream(at("cut.mkv"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const CommandResult r = run({"render", at("cut.mkv"), "-o", at("cut.yc48"), "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Where the cut falls depends on the encoded sizes, so the count is taken from the output,
    // held to a loose range, and then used to build the exact warning expected.
    const size_t frames = file_bytes(at("cut.yc48")).size() / kFrameBytes;
    EXPECT_GT(frames, 2u);
    EXPECT_LT(frames, 8u);
    EXPECT_EQ(own_lines(r.err), "velkaro: warning: " + std::to_string(frames) + " frames rendered; the input ended after " +
                                    std::to_string(frames) + " frames, short of the 10 its declared length gives\n");

    ASSERT_EQ(make_clip(at("ruined.mkv"), s), "");
    // With every picture ruined nothing can be rendered, and this is a failure with exit code 1;
    // the cut clip above, which lost only some frames, still exits with 0.
    damage_pictures(at("ruined.mkv"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const CommandResult ruined = run({"render", at("ruined.mkv"), "-o", at("ruined.yc48"), "--quiet"});
    EXPECT_EQ(ruined.exit_code, 1);
    EXPECT_NE(ruined.err.find("no frame could be decoded from " + at("ruined.mkv")), std::string::npos) << ruined.err;

    std::ofstream(at("empty.mkv"), std::ios::binary).close();
    const CommandResult empty = run({"render", at("empty.mkv"), "-o", at("empty.yc48"), "--quiet"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(own_lines(empty.err), "velkaro: error: " + at("empty.mkv") + " is empty (0 bytes)\n");
}

// Cuts a file just before its last video packet: the frame is gone, what
// the file declares of its length is not.
void cut_last_frame(const std::string &path) {
    AVFormatContext *fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
    // Stays -1 if no video packet is found, and libavformat also gives -1 for a position it
    // doesn't know; the check before the resize catches both.
    int64_t last = -1;
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // Overwritten by each video packet, so the last one in file order remains. Sound packets
        // stored after it are cut off too.
        if (fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) last = pkt->pos;
        // Each successful av_read_frame hands over a reference to the packet's data, which must be
        // released before the packet is used again.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    ASSERT_GT(last, 0);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(last));
}

// A y4m file of `frames` whole frames of 96 x 64 and `extra` bytes of one more.
std::string y4m_bytes(int frames, size_t extra) {
    std::string bytes = "YUV4MPEG2 W96 H64 F25:1 Ip A1:1 C420jpeg\n";
    // 4:2:0 takes one and a half bytes a pixel, 9216 for a frame. `extra` must be smaller than
    // that to leave a frame incomplete; with 0 not even its FRAME line is written.
    const std::string frame(96 * 64 * 3 / 2, '\x60');
    for (int n = 0; n < frames; ++n) bytes += "FRAME\n" + frame;
    if (extra > 0) bytes += "FRAME\n" + frame.substr(0, extra);
    return bytes;
}

// Defined here, after cut_last_frame, which it calls. That helper's ASSERTs end only the helper,
// so a path is returned even if the cut failed.
std::string Ranges::cut_short_clip(const std::string &name, const std::string &format, const std::string &codec) {
    ClipSpec s;
    s.format = format;
    s.video_codec = codec;
    s.frames = 10;
    const std::string path = at(name);
    EXPECT_EQ(make_clip(path, s), "");
    cut_last_frame(path);
    return path;
}

struct ShortfallCase {
    const char *what;
    // A function, so that each clip is made inside the loop, under its own case's trace.
    std::function<std::string()> input;  // made by the test; "-": piped_input
    std::string piped_input;
    int rendered;
    std::string warning;  // "{in}" is the input's name
};

// What a damaged or short input lost is told in one line that counts each
// frame once, and only says frames are missing where they are.
TEST_F(Ranges, WhatAnInputLostIsToldOnceAndTruly) {
    const std::vector<ShortfallCase> cases = {
        {"damage at the end",
         [this] {
             // The three zeroed pictures still have their packets, so 7 rendered and 3 skipped
             // make up the 10 declared, and the warning must not also call the input short.
             ClipSpec s;
             s.format = "matroska";
             s.video_codec = "mjpeg";
             s.pix_fmt = "yuvj420p";
             s.frames = 10;
             EXPECT_EQ(make_clip(at("tail.mkv"), s), "");
             damage_pictures(at("tail.mkv"), {7, 8, 9});
             return at("tail.mkv");
         },
         "", 7, "velkaro: warning: 7 frames rendered, 3 skipped as damaged (first at source frame 7)\n"},
        {"one frame missing at the end of an mkv",
         [this] { return cut_short_clip("one.mkv", "matroska", "ffv1"); },
         "", 9,
         "velkaro: warning: 9 frames rendered; the input ended after 9 frames, short of the 10 its declared length "
         "gives\n"},
        {"one frame missing at the end of a webm",
         [this] { return cut_short_clip("one.webm", "webm", "libvpx-vp9"); },
         "", 9,
         "velkaro: warning: 9 frames rendered; the input ended after 9 frames, short of the 10 its declared length "
         "gives\n"},
        {"a y4m frame cut short",
         [this] {
             // Ten whole frames, numbered 0 to 9, then 4000 of the 9216 bytes of frame 10. A y4m
             // header declares no length, so the warning speaks of the partial frame instead of a
             // shortfall.
             std::ofstream(at("cut.y4m"), std::ios::binary) << y4m_bytes(10, 4000);
             return at("cut.y4m");
         },
         "", 10, "velkaro: warning: 10 frames rendered; the input ended partway through frame 10, which is left out\n"},
        {"a y4m frame cut short, from a pipe", [] { return std::string("-"); }, y4m_bytes(6, 100), 6,
         "velkaro: warning: 6 frames rendered; the input ended partway through frame 6, which is left out\n"},
    };
    int i = 0;
    for (const ShortfallCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the run: the call is what writes the input file.
        const std::string in = c.input();
        const std::string out = at("out" + std::to_string(i++) + ".yc48");
        const CommandResult r = run({"render", in, "-o", out, "--quiet"}, in == "-", c.piped_input);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(own_lines(r.err), c.warning);
        EXPECT_EQ(file_bytes(out).size(), c.rendered * kFrameBytes);
    }
}

// A clock that restarts (two broadcasts' recordings one after the other) is
// told once; the output's times keep rising, a frame apart.
TEST_F(Ranges, TimeStampsThatGoBackAreToldAndTheOutputsKeepRising) {
    const std::string part = make("part.ts", "mpegts", "mpeg2video", 25);
    const std::string bytes = file_bytes(part);
    // An MPEG transport stream is a run of self-contained packets with no header for the whole
    // file, so two copies end to end still read as one stream. The second copy's time stamps start
    // over at source frame 25.
    std::ofstream(at("twice.ts"), std::ios::binary) << bytes << bytes;
    for (const char *ext : {".mkv", ".mp4"}) {
        SCOPED_TRACE(ext);
        const std::string out = at(std::string("out") + ext);
        const CommandResult r = run({"render", at("twice.ts"), "-o", out, "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(own_lines(r.err), "velkaro: warning: the time stamps of " + at("twice.ts") +
                                        " went backwards 1 time (first at source frame 25); the frames keep their order\n");
        const FileProbe p = probe_streams(out);
        ASSERT_EQ(p.error, "");
        // The transport stream was made with sound, so the output should have at least two
        // streams; the checks below look at the first.
        ASSERT_GE(p.streams.size(), 2u);
        EXPECT_EQ(p.streams[0].packets, 50);
        // 50 frames at 25 a second last 2 seconds. Keeping the input's restarted clock would give
        // about half of that; the tolerance is little more than one frame.
        EXPECT_NEAR(p.streams[0].seconds, 2.0, 0.05);
    }
}

struct Refusal {
    const char *what;
    std::vector<std::string> args;  // "{in}" is a 2-second clip, "{dir}/" the scratch folder
    int exit_code;  // 1: failed while working, 2: the command line can't be carried out
    // Only a part of the line that must appear, with the same placeholders as args.
    const char *message;
};

TEST_F(Ranges, EachRefusalSaysWhatIsWrongInOneLine) {
    // At 25 fps these 50 frames last 2 seconds, so --from 3s would be frame 75, past the end.
    make("in.mkv", "matroska", "ffv1", 50);
    std::ofstream(at("zero.y4m")) << "YUV4MPEG2 W0 H64 F25:1 C420\nFRAME\n";
    // A valid header with no FRAME after it: the file isn't empty, but has no pictures.
    std::ofstream(at("empty.y4m")) << "YUV4MPEG2 W96 H64 F25:1 C420\n";
    std::ofstream(at("wide.y4m")) << "YUV4MPEG2 W100000 H64 F25:1 C420\nFRAME\n";
    const Refusal cases[] = {
        {"a y4m header of width 0", {"render", "{dir}/zero.y4m", "-o", "{dir}/x.y4m"}, 1,
         "cannot read {dir}/zero.y4m: its y4m header gives a frame size of 0x64"},
        {"a y4m header of width 100000", {"render", "{dir}/wide.y4m", "-o", "{dir}/x.y4m"}, 2,
         "frames of 100000x64 in {dir}/wide.y4m are larger than the filter's limit"},
        {"an input without frames", {"render", "{dir}/empty.y4m", "-o", "{dir}/x.y4m"}, 1,
         "{dir}/empty.y4m holds no frames"},
        {"standard output without a format", {"render", "{in}", "-o", "-"}, 2, "name its kind with --format"},
        {"mp4 to standard output", {"render", "{in}", "-o", "-", "--format", "mp4"}, 2,
         "mp4 can't be written to standard output"},
        {"an unknown format", {"render", "{in}", "-o", "{dir}/x", "--format", "avi"}, 2,
         "unsupported output format avi"},
        {"a bare fraction", {"render", "{in}", "-o", "{dir}/x.y4m", "--from", "1.5"}, 2,
         "--from takes a frame number or a time (83.5s, 1:23.5), not 1.5"},
        {"a time that is no time", {"render", "{in}", "-o", "{dir}/x.y4m", "--to", "1:75"}, 2,
         "--to takes a frame number or a time"},
        {"a time past the end", {"render", "{in}", "-o", "{dir}/x.y4m", "--from", "3s"}, 2,
         "--from 3s is past the end of {in} (50 frames)"},
        {"--to before --from, in time", {"render", "{in}", "-o", "{dir}/x.y4m", "--from", "1s", "--to", "0.5s"}, 2,
         "--to 0.5s comes before --from 1s"},
    };
    auto fill = [&](std::string s) {
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"{in}", at("in.mkv")},
                                         std::pair<std::string, std::string>{"{dir}/", at("")}}) {
            // Searches from the start after each replacement until the key is gone, so a value
            // must not contain its own key or the loop wouldn't end. The key "{dir}/" includes the
            // slash, so at("") has to supply the separator.
            for (size_t p = s.find(key); p != std::string::npos; p = s.find(key)) s.replace(p, key.size(), value);
        }
        return s;
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(fill(a));
        const CommandResult r = run(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_EQ(r.err.rfind("velkaro: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(fill(c.message)), std::string::npos) << r.err;
        // The first newline must be the last character, which means exactly one line. An empty
        // text would pass here, since npos equals size() - 1 when the size is 0, but the prefix
        // check above fails on it.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "");
        // A refused command must not leave an output file behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(at("x.y4m")));
    }
}

}  // namespace
}  // namespace velkaro::testing

namespace velkaro::testing {
namespace {

struct FalseKeyCase {
    const char *name;
    const char *format;
    const char *codec;
    std::vector<std::pair<std::string, std::string>> options;
    const char *pix_fmt = "yuv420p";
};

// An index that marks as key frames pictures that need the ones before
// them: a range that starts there is decoded from a true key frame before
// it, and its frames are the whole render's.
TEST_F(Ranges, AKeyFrameTheIndexInventsIsNotDecodedFrom) {
    const FalseKeyCase cases[] = {
        {"mpeg2.mkv", "matroska", "mpeg2video", {}},
        {"h264.mkv", "matroska", "libx264", {{"bf", "0"}}},
        {"mpeg4.mp4", "mp4", "mpeg4", {}},
        {"open.mkv", "matroska", "libx264", {{"x264-params", "open-gop=1:bframes=3"}}},
        {"open.mp4", "mp4", "libx264", {{"x264-params", "open-gop=1:bframes=3"}}},
        {"open.ts", "mpegts", "libx264", {{"x264-params", "open-gop=1:bframes=3"}}},
        {"mpeg2open.ts", "mpegts", "mpeg2video", {{"bf", "2"}}},
        {"msvideo1.avi", "avi", "msvideo1", {}, "rgb555le"},
        {"cinepak.avi", "avi", "cinepak", {}, "rgb24"},
        {"rpza.mov", "mov", "rpza", {}, "rgb555le"},
    };
    for (const FalseKeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec s;
        s.format = c.format;
        s.video_codec = c.codec;
        s.pix_fmt = c.pix_fmt;
        s.frames = 60;
        s.gop = 30;
        s.video_options = c.options;
        // A still picture with a box that moves: most of each frame is the
        // frame before's.
        s.sample = [](int p, int x, int y, int n) {
            const bool box = x / 8 == n % 12 && y / 8 == (n / 12) % 8;
            return box ? 255 - p * 40 : (x * 3 + y * 5 + p * 50) & 255;
        };
        // Every tenth packet said to be a key frame; only 0 and 30 are.
        s.video_packet = [](AVPacketRef p, int n) {
            if (n % 10 == 0) *p.flags |= AV_PKT_FLAG_KEY;
        };
        ASSERT_EQ(make_clip(at(c.name), s), "");
        EXPECT_COMMAND_OK({"render", at(c.name), "-o", at("whole.yc48"), "--overwrite", "--quiet"});
        const std::string whole = file_bytes(at("whole.yc48"));
        ASSERT_EQ(whole.size(), 60 * kFrameBytes);
        for (const int from : {12, 25, 28, 29, 30, 31, 45}) {
            SCOPED_TRACE(from);
            const CommandResult r = run({"render", at(c.name), "-o", at("part.yc48"), "--overwrite", "--from",
                                         std::to_string(from), "--frames", "3", "--quiet"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(own_lines(r.err), "") << r.err;
            EXPECT_TRUE(file_bytes(at("part.yc48")) == whole.substr(from * kFrameBytes, 3 * kFrameBytes));
        }
    }
}

}  // namespace
}  // namespace velkaro::testing

namespace velkaro::testing {
namespace {

struct LateStampCase {
    const char *name;
    const char *codec;
    std::vector<std::pair<std::string, std::string>> options;
};

// An AVI of B-frames has no time stamps of its own: the first frame
// decoded comes stamped a frame late.  It is source frame 0 all the same,
// and the frames after it, sought or not, are numbered from it.
TEST_F(Ranges, TheFirstFrameDecodedIsFrameZeroHoweverItIsStamped) {
    const LateStampCase cases[] = {
        {"mpeg4.avi", "mpeg4", {{"bf", "2"}}},
        {"h264.avi", "libx264", {{"x264-params", "bframes=2"}}},
    };
    for (const LateStampCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec s;
        s.format = "avi";
        s.video_codec = c.codec;
        s.frames = 30;
        s.video_options = c.options;
        ASSERT_EQ(make_clip(at(c.name), s), "");
        EXPECT_COMMAND_OK({"render", at(c.name), "-o", at("whole.yc48"), "--overwrite", "--quiet"});
        const std::string whole = file_bytes(at("whole.yc48"));
        ASSERT_EQ(whole.size(), 30 * kFrameBytes);
        EXPECT_COMMAND_OK({"render", at(c.name), "-o", at("first.png"), "--overwrite", "--quiet"});
        const struct {
            int from, frames;
        } ranges[] = {{0, 1}, {13, 4}, {29, 1}};
        for (const auto &range : ranges) {
            SCOPED_TRACE(range.from);
            EXPECT_COMMAND_OK({"render", at(c.name), "-o", at("part.yc48"), "--overwrite", "--quiet", "--from",
                               std::to_string(range.from), "--frames", std::to_string(range.frames)});
            EXPECT_TRUE(file_bytes(at("part.yc48")) == whole.substr(range.from * kFrameBytes, range.frames * kFrameBytes));
        }
    }
}

// A range with no frame in it is refused, saying which frames are missing.
TEST_F(Ranges, ARangeWithoutFramesSaysWhy) {
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "mjpeg";
    s.pix_fmt = "yuvj420p";
    s.frames = 10;
    ASSERT_EQ(make_clip(at("damaged.mkv"), s), "");
    damage_pictures(at("damaged.mkv"), {4, 5});
    const CommandResult r =
        run({"render", at("damaged.mkv"), "-o", at("out.yc48"), "--from", "4", "--frames", "2", "--quiet"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(own_lines(r.err), "velkaro: error: no frames to render from " + at("damaged.mkv") +
                                    ": source frames 4 to 5 are not in it (the next frame decoded is source frame 6)\n");
    EXPECT_FALSE(std::filesystem::exists(at("out.yc48")));
}

}  // namespace
}  // namespace velkaro::testing

namespace velkaro::testing {
namespace {

// Sets the bit rate of every MPEG-1/2 sequence header of a raw stream to
// the most a header can say: the length the libraries estimate from it is
// a small fraction of a frame.
void declare_huge_bit_rate(const std::string &path) {
    std::string bytes = file_bytes(path);
    const std::string header("\x00\x00\x01\xb3", 4);
    int found = 0;
    for (size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 4)) {
        ASSERT_LT(at + 11, bytes.size());
        // 18 bits of bit rate (in 400 bit/s), then a marker bit.
        uint32_t v = (uint32_t(uint8_t(bytes[at + 8])) << 16) | (uint32_t(uint8_t(bytes[at + 9])) << 8) |
                     uint8_t(bytes[at + 10]);
        v = (v & 0x3f) | (0x3fffeu << 6);
        bytes[at + 8] = static_cast<char>(v >> 16);
        bytes[at + 9] = static_cast<char>(v >> 8);
        bytes[at + 10] = static_cast<char>(v);
        ++found;
    }
    ASSERT_GT(found, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct DeclaredLengthCase {
    const char *name;
    const char *format;
    const char *codec;
};

// A raw MPEG stream whose header's bit rate makes its length a sliver of
// a frame: its frames are counted by its packets, the fault is told, and
// ranges and chunks find every frame.
TEST_F(Ranges, ALengthThePacketsContradictIsNotTrusted) {
    const DeclaredLengthCase cases[] = {
        {"clip.m1v", "mpeg1video", "mpeg1video"},
        {"clip.m2v", "mpeg2video", "mpeg2video"},
    };
    for (const DeclaredLengthCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec s;
        s.format = c.format;
        s.video_codec = c.codec;
        s.frames = 60;
        ASSERT_EQ(make_clip(at(c.name), s), "");
        declare_huge_bit_rate(at(c.name));
        const CommandResult whole = run({"render", at(c.name), "-o", at("whole.yc48"), "--overwrite", "--quiet"});
        ASSERT_EQ(whole.exit_code, 0) << whole.err;
        const std::string told = "velkaro: warning: " + at(c.name) + " declares a length of 0.0";
        EXPECT_EQ(own_lines(whole.err).rfind(told, 0), 0u) << whole.err;
        EXPECT_NE(whole.err.find("but its packets hold 60 frames: counted by them\n"), std::string::npos) << whole.err;
        const std::string frames = file_bytes(at("whole.yc48"));
        ASSERT_EQ(frames.size(), 60 * kFrameBytes);
        for (const int from : {30, 59}) {
            SCOPED_TRACE(from);
            EXPECT_COMMAND_OK({"render", at(c.name), "-o", at("part.yc48"), "--overwrite", "--quiet", "--from",
                               std::to_string(from), "--frames", "1"});
            EXPECT_TRUE(file_bytes(at("part.yc48")) == frames.substr(from * kFrameBytes, kFrameBytes));
        }
        EXPECT_COMMAND_OK({"render", at(c.name), "-o", at("chunk.nut"), "--overwrite", "--quiet", "--chunk", "2/4"});
        EXPECT_EQ(probe(at("chunk.nut")).video_frames, 15);
    }
}

}  // namespace
}  // namespace velkaro::testing

namespace velkaro::testing {
namespace {

// The names of the pictures in a folder, sorted.
std::vector<std::string> pictures_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct SkippedFramesCase {
    const char *name;
    const char *format;
    const char *codec;
    const char *pix_fmt;
};

// A file whose container skips frames (an AVI keeps their places as empty
// chunks): a picture sequence is named by source frame, so a whole render
// and two ranges into one folder give the same pictures under the same
// names.
TEST_F(Ranges, APictureSequenceIsNamedBySourceFrame) {
    const SkippedFramesCase cases[] = {
        {"mjpeg.avi", "avi", "mjpeg", "yuvj420p"},
        {"ffv1.avi", "avi", "ffv1", "yuv420p"},
    };
    for (const SkippedFramesCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec s;
        s.format = c.format;
        s.video_codec = c.codec;
        s.pix_fmt = c.pix_fmt;
        s.frames = 20;
        // Frames 0, 1, 3, 4, 6, 7, ...: every third is skipped.
        s.video_packet = [](AVPacketRef p, int n) { *p.pts = *p.dts = n + n / 2; };
        ASSERT_EQ(make_clip(at(c.name), s), "");
        std::filesystem::create_directories(at("whole"));
        std::filesystem::create_directories(at("ranges"));
        EXPECT_COMMAND_OK({"render", at(c.name), "-o", at("whole/f%03d.png"), "--overwrite", "--quiet"});
        EXPECT_COMMAND_OK(
            {"render", at(c.name), "-o", at("ranges/f%03d.png"), "--overwrite", "--quiet", "--to", "13"});
        EXPECT_COMMAND_OK(
            {"render", at(c.name), "-o", at("ranges/f%03d.png"), "--overwrite", "--quiet", "--from", "14"});
        const std::vector<std::string> whole = pictures_in(at("whole"));
        ASSERT_EQ(whole.size(), 20u);
        EXPECT_EQ(whole.front(), "f000.png");
        EXPECT_EQ(whole[2], "f003.png");
        EXPECT_EQ(whole.back(), "f028.png");
        EXPECT_EQ(pictures_in(at("ranges")), whole);
        for (const std::string &name : whole)
            EXPECT_TRUE(file_bytes(at("whole/" + name)) == file_bytes(at("ranges/" + name))) << name;
        std::filesystem::remove_all(at("whole"));
        std::filesystem::remove_all(at("ranges"));
    }
}

}  // namespace
}  // namespace velkaro::testing

namespace velkaro::testing {
namespace {

struct DroppedFrameCase {
    const char *name;
    const char *format;
    const char *codec;
    std::vector<std::pair<std::string, std::string>> options;
    std::string data;  // what packet 5 is made to hold: no picture
};

// A frame whose packet holds no picture, so that the decoder gives nothing
// for it (where it says anything, "no frame!"): counted by the time stamps
// that went in and did not come out, and told.
TEST_F(Ranges, AFrameTheDecoderDropsIsTold) {
    const DroppedFrameCase cases[] = {
        // A filler NAL unit alone.
        {"h264.mkv", "matroska", "libx264", {{"bf", "0"}}, std::string("\0\0\0\1\x0c\xff\xff\x80", 8)},
        {"h264b.mkv", "matroska", "libx264", {}, std::string("\0\0\0\1\x0c\xff\xff\x80", 8)},
        // A picture start cut off after its first bytes.
        {"mpeg2.mkv", "matroska", "mpeg2video", {}, std::string("\0\0\1\0", 4)},
    };
    for (const DroppedFrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec s;
        s.format = c.format;
        s.video_codec = c.codec;
        s.frames = 10;
        s.video_options = c.options;
        const std::string data = c.data;
        s.video_packet = [data](AVPacketRef p, int n) {
            if (n != 5 || *p.size < static_cast<int>(data.size())) return;
            std::copy(data.begin(), data.end(), p.data);
            *p.size = static_cast<int>(data.size());
        };
        ASSERT_EQ(make_clip(at(c.name), s), "");
        const CommandResult r = run({"render", at(c.name), "-o", at("out.yc48"), "--overwrite", "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const size_t frames = file_bytes(at("out.yc48")).size() / kFrameBytes;
        EXPECT_LT(frames, 10u);
        EXPECT_NE(own_lines(r.err).find("velkaro: warning: " + std::to_string(frames) + " frames rendered, " +
                                        std::to_string(10 - frames) + " skipped as damaged"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace velkaro::testing

namespace velkaro::testing {
namespace {

struct GapCase {
    const char *name;
    const char *format;
    const char *codec;
    std::vector<std::pair<std::string, std::string>> muxer_options;
};

// Frames spread over a longer time than they fill: the input did not end
// early, its time stamps have gaps, and that is what is told.
TEST_F(Ranges, GapsInTheTimeStampsAreToldAsGaps) {
    const GapCase cases[] = {
        {"gaps.mkv", "matroska", "ffv1", {}},
        {"gaps.webm", "webm", "libvpx-vp9", {}},
        {"h264.mkv", "matroska", "libx264", {}},
    };
    for (const GapCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClipSpec s;
        s.format = c.format;
        s.video_codec = c.codec;
        s.frames = 60;
        s.video_options = {{"bf", "0"}};
        // 40 frames at 25 a second, then 2 s of nothing before frames 40 and 50.
        s.video_packet = [](AVPacketRef p, int n) {
            const int64_t shift = (n < 40 ? 0 : (n - 30) / 10) * 2 * p.tb_den / p.tb_num;
            *p.pts += shift;
            *p.dts += shift;
        };
        s.muxer_options = c.muxer_options;
        ASSERT_EQ(make_clip(at(c.name), s), "");
        const CommandResult r = run({"render", at(c.name), "-o", at("out.yc48"), "--overwrite", "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(file_bytes(at("out.yc48")).size(), 60 * kFrameBytes);
        EXPECT_EQ(own_lines(r.err),
                  "velkaro: warning: 60 frames rendered; the input's time stamps have 2 gaps, 4.0 s in all (the "
                  "first, of 2.0 s, after source frame 39 at 1.56 s), so that its frames span its declared length\n")
            << r.err;
    }
}

}  // namespace
}  // namespace velkaro::testing
