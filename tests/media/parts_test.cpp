// A render in parts (--chunk K/N) and the parts joined (velkaro join): the
// joined frames are the whole render's, the audio comes from the source
// once, encoded parts follow on without encoding them again, and parts that
// don't make one whole are refused by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

// Checks splitting a render and joining its parts by running the command on small generated clips,
// then probing or decoding the files it leaves. A test makes a source with make, turns it into
// numbered parts with render_parts and hands their names to the join. File names repeat from call
// to call, so a later call replaces what an earlier one wrote, and names kept from before then
// stand for the new content. Both helpers record a failure and carry on, so they return a path
// even when the file behind it was not made.
class Parts : public RenderFixture {
protected:
    // The tone's frequency lets two clips agree in format, codec and frame count and still be
    // different sources: the refusal test makes one at 440 and one at 660.
    std::string make(const std::string &name, const std::string &format, const std::string &codec, int frames,
                     bool audio = true, int frequency = 440) {
        ClipSpec s;
        s.format = format;
        s.video_codec = codec;
        s.frames = frames;
        if (audio) {
            AudioTrack a;
            a.frequency = frequency;
            s.audio_tracks.push_back(a);
        }
        const std::string path = at(name);
        EXPECT_EQ(make_clip(path, s), "");
        return path;
    }

    // Renders `n` parts of `in` as part1..partN with `ext`, and returns
    // their names.
    std::vector<std::string> render_parts(const std::string &in, int n, const std::string &ext,
                                          const std::vector<std::string> &more) {
        std::vector<std::string> names;
        for (int k = 1; k <= n; ++k) {
            names.push_back(at("part" + std::to_string(k) + ext));
            // Parts count from 1, so k = 2 of n = 4 writes part2 with --chunk 2/4. A test that
            // loops over cases comes back to the same names, hence --overwrite.
            std::vector<std::string> args = {"render", in, "-o", names.back(), "--quiet", "--overwrite",
                                             "--chunk", std::to_string(k) + "/" + std::to_string(n)};
            // The same extra settings go to each part, since parts made with differing ones are
            // refused by the join.
            args.insert(args.end(), more.begin(), more.end());
            const CommandResult r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        return names;
    }
};

struct JoinCase {
    const char *name;    // the source's file name
    const char *format;  // its muxer
    const char *codec;
    int frames;
    int parts;
};

TEST_F(Parts, LosslessPartsJoinIntoTheWholeRendersFramesWithTheSourcesAudio) {
    const JoinCase cases[] = {
        {"h264.mkv", "matroska", "libx264", 60, 4},  // no frame count in the file: counted from packets
        {"h264.mp4", "mp4", "libx264", 45, 3},       // counted by the container
        {"ffv1.mkv", "matroska", "ffv1", 31, 1},
        {"h264.ts", "mpegts", "libx264", 50, 7},     // parts of uneven sizes
    };
    // One list serves the whole render and its parts. FFV1 is lossless, so the decoded frames can
    // be compared for exact equality.
    const std::vector<std::string> settings = {"--speed", "170", "--start", "5", "--ring", "--vcodec", "ffv1"};
    for (const JoinCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = make(c.name, c.format, c.codec, c.frames);
        std::vector<std::string> whole = {"render", in, "-o", at("whole.mkv"), "--quiet", "--overwrite"};
        whole.insert(whole.end(), settings.begin(), settings.end());
        EXPECT_COMMAND_OK(whole);

        std::vector<std::string> parts = render_parts(in, c.parts, ".mkv", settings);
        for (const std::string &p : parts) {
            const FileProbe fp = probe_streams(p);
            ASSERT_EQ(fp.streams.size(), 1u) << "a part carries its video only";
        }
        // The parts in any order.
        std::vector<std::string> join = {"join"};
        // Four parts are given as part4, part3, part2, part1, so a join that merely followed the
        // order of its arguments would fail the frame comparison.
        join.insert(join.end(), parts.rbegin(), parts.rend());
        join.insert(join.end(), {"-o", at("joined.mkv"), "--streams-from", in, "--overwrite"});
        const CommandResult r = run(join);
        ASSERT_EQ(r.exit_code, 0) << r.err;

        int w = 0, h = 0, jw = 0, jh = 0;
        const auto expected = decode_rgb(at("whole.mkv"), &w, &h);
        const auto got = decode_rgb(at("joined.mkv"), &jw, &jh);
        // The count is held against the clip's own before the two are compared, as two empty
        // decodes would otherwise pass for equal.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.frames));
        ASSERT_EQ(got.size(), expected.size());
        // A plain bool keeps gtest from printing pixel data when the frames differ.
        EXPECT_TRUE(got == expected) << "the joined frames are the whole render's";

        const FileProbe a = probe_streams(at("whole.mkv")), b = probe_streams(at("joined.mkv"));
        // The loop below indexes both lists by the first one's length, so unequal counts have to
        // stop here.
        ASSERT_EQ(b.streams.size(), a.streams.size());
        for (size_t i = 0; i < a.streams.size(); ++i) {
            EXPECT_EQ(b.streams[i].type, a.streams[i].type);
            EXPECT_EQ(b.streams[i].packets, a.streams[i].packets) << a.streams[i].type;
            // Matroska usually keeps its times in whole milliseconds, so one step of that is
            // allowed.
            EXPECT_NEAR(b.streams[i].first_time, a.streams[i].first_time, 0.001) << a.streams[i].type;
        }
    }
}

TEST_F(Parts, EncodedPartsFollowOnWithoutASeam) {
    const std::string in = make("clip.mkv", "matroska", "libx264", 75);
    const std::vector<std::string> parts = render_parts(in, 3, ".mp4", {"--preset", "ultrafast"});
    const CommandResult r = run({"join", parts[0], parts[1], parts[2], "-o", at("joined.mp4"), "--streams-from", in});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Probe p = probe(at("joined.mp4"));
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.video_frames, 75);
    EXPECT_NEAR(p.first_video_time, 0.0, 1e-6);
    // 75 frames in 3 seconds are 25 a second. Sound taken over with each of the three parts would
    // come to about 9 seconds.
    EXPECT_NEAR(p.audio_seconds, 3.0, 0.05) << "the source's audio, once";
    int w = 0, h = 0;
    EXPECT_EQ(decode_rgb(at("joined.mp4"), &w, &h).size(), 75u) << "every frame decodes, across the joins";
}

TEST_F(Parts, PartsThatMakeNoWholeAreRefusedByName) {
    const std::string in = make("clip.mkv", "matroska", "libx264", 40);
    const std::string other = make("other.mkv", "matroska", "libx264", 40, true, 660);
    const auto parts = render_parts(in, 4, ".mkv", {"--vcodec", "ffv1"});
    {
        // Three files that look like a second part but don't belong: the right place at another
        // speed, the right place from another source, and a render made without --chunk.
        std::vector<std::string> args = {"render", in, "-o", at("slow2.mkv"), "--quiet", "--chunk", "2/4",
                                         "--vcodec", "ffv1", "--speed", "50"};
        EXPECT_COMMAND_OK(args);
        args = {"render", other, "-o", at("other2.mkv"), "--quiet", "--chunk", "2/4", "--vcodec", "ffv1"};
        EXPECT_COMMAND_OK(args);
        args = {"render", in, "-o", at("plain.mkv"), "--quiet", "--vcodec", "ffv1"};
        EXPECT_COMMAND_OK(args);
    }
    // Status 1 goes with files whose content doesn't fit together, 2 with arguments that are wrong
    // in themselves, such as a part named twice or an output that exists already.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    const std::string out = at("joined.mkv");
    // 40 frames in 4 parts are ten each: without the third part frames 20 to 29 are missing,
    // without the first 0 to 9.
    const Case cases[] = {
        {{"join", parts[0], parts[1], parts[3], "-o", out}, 1, "part 3/4 is missing: frames 20 to 29"},
        {{"join", parts[0], parts[1], parts[2], "-o", out}, 1, "no part holds frames 30 to the end"},
        {{"join", parts[1], parts[2], parts[3], "-o", out}, 1, "part 1/4 is missing: frames 0 to 9"},
        {{"join", parts[0], parts[1], parts[1], parts[2], parts[3], "-o", out}, 2, "is given twice"},
        {{"join", parts[0], at("slow2.mkv"), parts[2], parts[3], "-o", out}, 1, "was made with other settings"},
        {{"join", parts[0], at("other2.mkv"), parts[2], parts[3], "-o", out}, 1, "part of another source"},
        {{"join", parts[0], at("plain.mkv"), "-o", out}, 1, "is not a part of a render"},
        {{"join", parts[0], parts[1], parts[2], parts[3], "-o", out, "--streams-from", other}, 1,
         "is not the source the parts were rendered from"},
        {{"join", parts[0], parts[1], parts[2], parts[3], "-o", parts[2]}, 2, "is one of the parts"},
        {{"join", parts[0], parts[1], parts[2], parts[3], "-o", at("plain.mkv")}, 2, "exists already"},
        {{"render", in, "-o", at("p.mkv"), "--chunk", "5/4"}, 2, "--chunk needs K/N"},
        {{"render", in, "-o", at("p.mkv"), "--chunk", "1/4", "--from", "3"}, 2, "leave out --from"},
        {{"render", in, "-o", at("p.y4m"), "--chunk", "1/4"}, 2, "whose tags tell velkaro join"},
        {{"render", "-o", at("p.mkv"), "--chunk", "1/4"}, 2, "--chunk needs an input file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Nothing removes this file between cases, so one case that wrote it would fail the later
        // ones here too.
        EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written";
    }
}

}  // namespace
}  // namespace velkaro::testing
