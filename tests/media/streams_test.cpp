// The source's other streams in `velkaro render`'s outputs: audio tracks,
// subtitles, attachments, chapters and tags, copied, converted or left out
// with a warning, as each container allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

// The command runs as a user would run it, and its output file is then probed for what it holds.
// Three of the tests share the clip below; the others build small clips of their own, with just
// the streams they are about.
class Streams : public RenderFixture {
protected:
    // Two audio tracks (AAC, FLAC), text and picture subtitles, a font,
    // two chapters and a title: 50 frames at 25 fps.
    std::string multi_stream_clip() {
        ClipSpec s;
        s.format = "matroska";
        s.video_codec = "ffv1";
        s.frames = 50;
        AudioTrack main_audio;
        main_audio.language = "eng";
        main_audio.is_default = true;
        AudioTrack commentary;
        commentary.codec = "flac";
        commentary.language = "jpn";
        commentary.title = "Commentary";
        commentary.frequency = 660;
        // The order here fixes the stream numbers that the warnings use: 0 is the video, 1 and 2
        // the audio, 3 the text subtitles, 4 the picture subtitles and 5 the attachment.
        // Reordering the tracks means changing the tables that name them.
        s.audio_tracks = {main_audio, commentary};
        SubtitleTrack text;
        text.language = "eng";
        text.title = "Words";
        text.is_default = true;
        SubtitleTrack pictures;
        pictures.bitmap = true;
        pictures.language = "fre";
        s.subtitles = {text, pictures};
        s.attachments = {{"font.ttf", "application/x-truetype-font", "not really a font, but bytes to keep"}};
        // Times are in milliseconds. The clip lasts 50 / 25 = 2 s, so the second chapter ends with
        // it; the boundary at 800 ms is frame 20.
        s.chapters = {{0, 800, "Opening"}, {800, 2000, "The rest"}};
        s.tags = {{"title", "A clip with everything"}};
        const std::string path = at("multi.mkv");
        // An ASSERT can't be used here, as it returns without a value and this function returns a
        // string. After a failure the path still goes back to the caller, whose own checks then
        // decide.
        EXPECT_EQ(make_clip(path, s), "");
        return path;
    }
};

// Streams as they should come out: codec, language, title ("" not
// checked), default.
struct Expected {
    const char *type;
    const char *codec;
    // An empty language is not checked either; the attachment's row relies on this.
    const char *language;
    const char *title;
    bool is_default;
};

struct ContainerCase {
    const char *ext;
    std::vector<Expected> streams;      // after the video, chapter tracks aside
    std::vector<std::string> left_out;  // words of each warning, in order
    // False skips the comparison of stream titles only. The chapter titles and the clip's own
    // title tag are checked for every container.
    bool keeps_titles;
};

TEST_F(Streams, AMultiStreamClipKeepsWhatEachContainerHolds) {
    const std::string in = multi_stream_clip();
    // Follow one track through the table to see the rule: the FLAC commentary stays FLAC in mkv,
    // becomes AAC in mp4 and mov, and Opus in webm. The text subtitles likewise go from subrip to
    // mov_text or webvtt, while the picture subtitles are either kept as they are or left out.
    const std::vector<ContainerCase> cases = {
        {".mkv",
         {{"audio", "aac", "eng", "", true},
          {"audio", "flac", "jpn", "Commentary", false},
          {"subtitle", "subrip", "eng", "Words", true},
          {"subtitle", "dvd_subtitle", "fre", "", false},
          {"attachment", "ttf", "", "", false}},
         {},
         true},
        {".mp4",
         {{"audio", "aac", "eng", "", true},
          {"audio", "aac", "jpn", "", false},
          {"subtitle", "mov_text", "eng", "", true},
          {"subtitle", "dvd_subtitle", "fre", "", false}},
         {"stream 5 (attachment"},
         false},
        {".mov",
         {{"audio", "aac", "eng", "", true},
          {"audio", "aac", "jpn", "", false},
          {"subtitle", "mov_text", "eng", "", true}},
         {"stream 4 (subtitles, dvd_subtitle", "stream 5 (attachment"},
         false},
        {".webm",
         {{"audio", "opus", "eng", "", true},
          {"audio", "opus", "jpn", "Commentary", false},
          {"subtitle", "webvtt", "eng", "Words", true}},
         {"stream 4 (subtitles, dvd_subtitle", "stream 5 (attachment"},
         true},
    };
    for (const ContainerCase &c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string out = at(std::string("out") + c.ext);
        // With --quiet, stderr should hold nothing but warnings, which is what lets the test count
        // its lines.
        const CommandResult r = run({"render", in, "-o", out, "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // One warning line for each stream left out, naming it.
        std::vector<std::string> lines;
        // A final newline adds no empty line: "a\nb\n" gives "a" and "b", then `from` reaches 4,
        // the size, and the loop ends. Without a final newline `eol` is npos, the length is
        // clamped to the rest of the text, and `from` is set to the size.
        for (size_t from = 0; from < r.err.size();) {
            const size_t eol = r.err.find('\n', from);
            lines.push_back(r.err.substr(from, eol - from));
            from = eol == std::string::npos ? r.err.size() : eol + 1;
        }
        // The counts must agree before the loop below uses one index for both lists. An mkv, with
        // an empty list, must give no warning at all.
        ASSERT_EQ(lines.size(), c.left_out.size()) << r.err;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(lines[i].rfind("velkaro: warning: ", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(c.left_out[i]), std::string::npos) << lines[i];
            EXPECT_NE(lines[i].find("left out"), std::string::npos) << lines[i];
        }

        const FileProbe p = probe_streams(out);
        ASSERT_EQ(p.error, "");
        std::vector<StreamProbe> kept;
        // Chapters in mp4 and mov may be stored as a track of their own, which is probed as
        // "data". Dropping it keeps the positions in `kept` in step with the table.
        for (const StreamProbe &s : p.streams)
            if (s.type != "data") kept.push_back(s);
        // One more than the table, which doesn't list the video. The rows are then compared from
        // kept[1] on.
        ASSERT_EQ(kept.size(), c.streams.size() + 1);
        EXPECT_EQ(kept[0].type, "video");
        for (size_t i = 0; i < c.streams.size(); ++i) {
            const Expected &e = c.streams[i];
            const StreamProbe &s = kept[i + 1];
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(s.type, e.type);
            EXPECT_EQ(s.codec, e.codec);
            // The first character is the terminator when the string is empty, so this reads as "if
            // a language is given".
            if (*e.language) {
                EXPECT_EQ(s.language, e.language);
            }
            if (*e.title && c.keeps_titles) {
                EXPECT_EQ(s.title, e.title);
            }
            EXPECT_EQ(s.is_default, e.is_default);
            if (s.type == "audio") {
                EXPECT_NEAR(s.seconds, 2.0, 0.1);
            } else if (s.type == "subtitle") {
                // A lower bound, since a timed text track in mp4 or mov can store the gaps between
                // lines as packets too.
                EXPECT_GE(s.packets, 5);
            } else if (s.type == "attachment") {
                EXPECT_EQ(s.filename, "font.ttf");
            }
        }
        ASSERT_EQ(p.chapters.size(), 2u);
        EXPECT_EQ(p.chapters[0].title, "Opening");
        EXPECT_EQ(p.chapters[1].title, "The rest");
        EXPECT_NEAR(p.chapters[1].start_ms, 800, 50);
        ASSERT_EQ(p.tags.count("title"), 1u);
        EXPECT_EQ(p.tags.at("title"), "A clip with everything");
    }
}

TEST_F(Streams, ARangeCutsEveryStreamAndItsChapters) {
    const std::string in = multi_stream_clip();
    const std::string out = at("part.mkv");
    // At 25 fps this is the second from 1.0 s to 1.8 s of the source, 0.8 s long, and the output's
    // times count from its start.
    EXPECT_COMMAND_OK({"render", in, "-o", out, "--from", "25", "--frames", "20", "--quiet"});
    const FileProbe p = probe_streams(out);
    ASSERT_EQ(p.error, "");
    for (const StreamProbe &s : p.streams) {
        SCOPED_TRACE(s.codec);
        if (s.type == "audio") {
            EXPECT_NEAR(s.seconds, 0.8, 0.08);
            EXPECT_NEAR(s.first_time, 0.0, 0.1);  // a packet that starts before is left out
        }
        // Lines at frames 32 and 42 of the source: 0.28 s and 0.68 s in.
        if (s.type == "subtitle") {
            EXPECT_EQ(s.packets, 2);
            EXPECT_NEAR(s.first_time, 0.28, 0.02);
        }
    }
    // Only the second chapter reaches into frames 25 to 44.
    ASSERT_EQ(p.chapters.size(), 1u);
    // The first chapter ends at 800 ms, before the range starts at 1000 ms, so it goes. The
    // second, 800 to 2000 ms, is clamped to 1000 to 1800 ms and then shifted, which gives 0 to 800
    // ms.
    EXPECT_EQ(p.chapters[0].title, "The rest");
    EXPECT_EQ(p.chapters[0].start_ms, 0);
    EXPECT_NEAR(p.chapters[0].end_ms, 800, 50);
}

struct ConversionCase {
    const char *source_codec;  // the clip's one audio track, in an mkv
    const char *ext;
    // The codec's name as probed, which can differ from the name the clip was made with: a
    // "libopus" track reads back as "opus".
    const char *kept_as;
};

TEST_F(Streams, AudioTheContainerRefusesIsConvertedToItsOwnCodec) {
    // The choice depends on the pair, not on the source alone: Opus is kept in mp4 but converted
    // to AAC for mov, and FLAC is kept in mkv but converted for mp4.
    const ConversionCase cases[] = {
        {"flac", ".mp4", "aac"},
        {"libopus", ".mov", "aac"},
        {"aac", ".webm", "opus"},
        {"flac", ".mkv", "flac"},  // taken as it is
        {"libopus", ".mp4", "opus"},
        {"pcm_s16le", ".mp4", "aac"},  // channels of no named layout
        {"pcm_s16le", ".webm", "opus"},
        {"truehd", ".mp4", "aac"},  // taken only as an experiment
        {"truehd", ".mov", "aac"},
    };
    int i = 0;
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(std::string(c.source_codec) + " into " + c.ext);
        ClipSpec s;
        s.format = "matroska";
        s.video_codec = "ffv1";
        s.frames = 25;
        AudioTrack t;
        t.codec = c.source_codec;
        t.channels = 2;
        s.audio_tracks = {t};
        const std::string in = at("in" + std::to_string(i) + ".mkv");
        ASSERT_EQ(make_clip(in, s), "");
        // Each pair is rendered whole and cut, so that copying and converting are both tried with
        // a start inside the clip.
        for (const bool range : {false, true}) {
            SCOPED_TRACE(range ? "a range" : "the whole");
            // The counter moves on with each output, not each case: the first case uses in0 with
            // out0 and out1, the second in2 with out2 and out3. No name is used twice for the same
            // kind of file.
            const std::string out = at("out" + std::to_string(i++) + c.ext);
            std::vector<std::string> args = {"render", in, "-o", out, "--quiet"};
            if (range) args.insert(args.end(), {"--from", "5", "--frames", "10"});
            EXPECT_COMMAND_OK(args);
            const FileProbe p = probe_streams(out);
            ASSERT_EQ(p.error, "");
            ASSERT_EQ(p.streams.size(), 2u);
            EXPECT_EQ(p.streams[1].codec, c.kept_as);
            // Ten frames at 25 fps last 0.4 s and all 25 last 1.0 s. The tolerance leaves room for
            // audio being stored in whole packets.
            EXPECT_NEAR(p.streams[1].seconds, range ? 0.4 : 1.0, 0.08);
        }
    }
}

struct CoverCase {
    const char *ext;
    bool kept;
};

// An mkv's picture attachment is read as a cover picture: an mkv keeps it
// as its attachment, an mp4 as its cover; a mov or a webm leaves it out.
TEST_F(Streams, ACoverPictureIsKeptWhereTheContainerTakesOne) {
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "ffv1";
    s.frames = 10;
    const std::string jpeg = jpeg_picture(32, 32);
    // An empty string is found in any text, so without this check the search for the picture's
    // bytes at the end would prove nothing.
    ASSERT_FALSE(jpeg.empty());
    s.attachments = {{"cover.jpg", "image/jpeg", jpeg}};
    ASSERT_EQ(make_clip(at("in.mkv"), s), "");
    const CoverCase cases[] = {{".mkv", true}, {".mp4", true}, {".mov", false}, {".webm", false}};
    for (const CoverCase &c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string out = at(std::string("out") + c.ext);
        const CommandResult r = run({"render", at("in.mkv"), "-o", out, "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const FileProbe p = probe_streams(out);
        ASSERT_EQ(p.error, "");
        // A kept cover counts as a stream beside the video; where it is left out, the video stands
        // alone.
        ASSERT_EQ(p.streams.size(), c.kept ? 2u : 1u);
        if (c.kept) {
            EXPECT_TRUE(p.streams[1].cover);
            EXPECT_EQ(p.streams[1].codec, "mjpeg");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind("velkaro: warning: stream 1 (video, mjpeg, cover.jpg) is left out", 0), 0u) << r.err;
        }
    }
    // The picture itself, unchanged.
    const std::string kept = file_bytes(at("out.mkv"));
    // Finding the same bytes in the mkv shows the picture was copied and not encoded again, which
    // the codec name alone can't tell.
    EXPECT_NE(kept.find(jpeg), std::string::npos);
}

struct LeaveOutCase {
    const char *flag;
    int audio, subtitles;
};

TEST_F(Streams, NoAudioAndNoSubtitlesLeaveThemOut) {
    const std::string in = multi_stream_clip();
    // The last row is the control: it only repeats --quiet, and both kinds of stream must come
    // through in full. This shows that the zeros in the other rows come from their flags.
    const LeaveOutCase cases[] = {{"--no-audio", 0, 2}, {"--no-subtitles", 2, 0}, {"--quiet", 2, 2}};
    for (const LeaveOutCase &c : cases) {
        SCOPED_TRACE(c.flag);
        const std::string out = at(std::string("out") + c.flag + ".mkv");
        const CommandResult r = run({"render", in, "-o", out, c.flag, "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Streams dropped at the user's request call for no warning, unlike those a container
        // can't hold.
        EXPECT_EQ(r.err, "");
        int audio = 0, subtitles = 0;
        // The loop holds a reference to a member of the temporary probe, which keeps the whole
        // probe alive until the loop ends. A call that returned a reference into it would not do
        // so under every language standard.
        for (const StreamProbe &s : probe_streams(out).streams) {
            audio += s.type == "audio";
            subtitles += s.type == "subtitle";
        }
        EXPECT_EQ(audio, c.audio);
        EXPECT_EQ(subtitles, c.subtitles);
    }
}

}  // namespace
}  // namespace velkaro::testing

namespace velkaro::testing {
namespace {

struct AudioEndCase {
    const char *what;
    const char *format, *codec, *in, *out;
    const char *audio_codec;
    // Extra arguments for the command; empty means a whole render.
    std::vector<std::string> range;
    double seconds;  // of the output's audio
};

// A whole render keeps every stream to its own end, past the last frame as
// `ffmpeg -map 0 -c copy` keeps it; only an explicit range cuts them at its
// end.  The clips: 1 s of video (25 frames), 5 s of audio.
TEST_F(Streams, AudioPastTheLastFrameIsKeptByAWholeRender) {
    // A start alone already counts as a range, ending with the video: from frame 5, 20 of the 25
    // frames remain, so the audio is cut to 20 / 25 = 0.8 s and not to the 4.8 s it still has. Ten
    // frames give 10 / 25 = 0.4 s. The whole renders cover copies between several containers, and
    // each keeps its 5 s.
    const AudioEndCase cases[] = {
        {"mkv, whole", "matroska", "ffv1", "a.mkv", "a-out.mkv", "aac", {}, 5.0},
        {"mkv into mp4, whole", "matroska", "ffv1", "b.mkv", "b-out.mp4", "aac", {}, 5.0},
        {"webm, whole", "webm", "libvpx-vp9", "c.webm", "c-out.webm", "libopus", {}, 5.0},
        {"mp4 into nut, whole", "mp4", "libx264", "d.mp4", "d-out.nut", "aac", {}, 5.0},
        {"MPEG-TS into mkv, whole", "mpegts", "mpeg2video", "g.ts", "g-out.mkv", "aac", {}, 5.0},
        {"mkv, ten frames", "matroska", "ffv1", "e.mkv", "e-out.mkv", "aac", {"--frames", "10"}, 0.4},
        {"mkv, from frame 5", "matroska", "ffv1", "f.mkv", "f-out.mkv", "aac", {"--from", "5"}, 0.8},
    };
    for (const AudioEndCase &c : cases) {
        SCOPED_TRACE(c.what);
        ClipSpec s;
        s.format = c.format;
        s.video_codec = c.codec;
        s.frames = 25;
        AudioTrack t;
        t.codec = c.audio_codec;
        s.audio_tracks = {t};
        // The audio must outlast the second of video, or a render that wrongly stopped at the last
        // frame would look the same as one that didn't.
        s.audio_seconds = 5.0;
        ASSERT_EQ(make_clip(at(c.in), s), "");
        std::vector<std::string> args = {"render", at(c.in), "-o", at(c.out), "--quiet"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        EXPECT_COMMAND_OK(args);
        const FileProbe p = probe_streams(at(c.out));
        ASSERT_EQ(p.error, "");
        // Video and audio only, so index 1 exists and no further stream was added on the way.
        ASSERT_EQ(p.streams.size(), 2u);
        EXPECT_EQ(p.streams[1].type, "audio");
        EXPECT_NEAR(p.streams[1].seconds, c.seconds, 0.05);
    }
}

}  // namespace
}  // namespace velkaro::testing
