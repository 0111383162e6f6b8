// The source's sound in `velkaro render`'s outputs stays where it was
// against the picture, copied or converted, whatever its packets do: gaps
// in their time stamps and stretches that don't decode become silence of
// the same length, sound before the first frame is kept, and a stream that
// loses sound says so once, with figures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/media/audio_clip.h"
#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

// One audio frame at 48 kHz (1024 samples): how far a burst may move.
constexpr double kOneFrame = 0.0214;

struct SyncCase {
    const char *name;
    AudioClipSpec clip;
    const char *source_ext;
    const char *ext;                    // of the output
    // Words the warnings hold ("" none), and words they must not hold.
    std::string warning;
    std::string no_warning;
    // Where the sound begins and ends; NAN: where it does in the source as
    // the libraries decode it.
    double begin = NAN, end = NAN;
};

AudioClipSpec damaged(int from_ms, int to_ms) {
    AudioClipSpec s;
    s.damaged_from_ms = from_ms;
    s.damaged_to_ms = to_ms;
    return s;
}

AudioClipSpec gaps(const char *codec, int every) {
    AudioClipSpec s;
    s.audio_codec = codec;
    s.drop_every = every;
    return s;
}

AudioClipSpec early(const char *format, const char *video, const char *audio, int lead_ms) {
    AudioClipSpec s;
    s.format = format;
    s.video_codec = video;
    s.audio_codec = audio;
    s.audio_start_ms = -lead_ms;
    s.seconds = 3;
    // A burst from the sound's very start.
    s.bursts_ms = {-lead_ms, 1000, 2000};
    return s;
}

class AudioSync : public RenderFixture {};

TEST_F(AudioSync, EveryBurstPlaysWhenItPlayedInTheSource) {
    const std::vector<SyncCase> cases = {
        {"flac damaged from 3 s to 5 s, converted", damaged(3000, 5000), ".mkv", ".mp4",
         "velkaro: warning: stream 1 (audio, flac): 2.0 s that did not decode became silence (first at 3.00 s)\n",
         ""},
        {"flac damaged at its end, converted", damaged(6000, 9000), ".mkv", ".mp4",
         "velkaro: warning: stream 1 (audio, flac): 2.0 s that did not decode became silence (first at 6.00 s)\n",
         "", NAN, 8.0},
        {"flac damaged at its start, converted", damaged(0, 1000), ".mkv", ".mp4",
         "velkaro: warning: stream 1 (audio, flac): 1.0 s that did not decode became silence (first at 0.00 s)\n",
         "", 0.0},
        {"flac with every third packet missing, into mp4", gaps("flac", 3), ".mkv", ".mp4", "", "silence"},
        {"flac with every third packet missing, into webm", gaps("flac", 3), ".mkv", ".webm", "", "silence"},
        {"pcm with every fourth packet missing, into webm", gaps("pcm_s16le", 4), ".mkv", ".webm", "", "silence"},
        {"opus 7 ms before the picture, copied", early("matroska", "ffv1", "libopus", 7), ".mkv", ".mkv", "", "warning"},
        {"flac 7 ms before the picture, converted", early("matroska", "ffv1", "flac", 7), ".mkv", ".webm", "",
         "warning"},
        {"mpeg-ts sound 140 ms before the picture, copied", early("mpegts", "mpeg2video", "mp2", 140), ".ts", ".mkv",
         "", "warning"},
        {"mpeg-ts sound 140 ms before the picture, converted", early("mpegts", "mpeg2video", "mp2", 140), ".ts",
         ".webm", "", "warning"},
    };
    int i = 0;
    for (const SyncCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = at("in" + std::to_string(i) + c.source_ext);
        const std::string out = at("out" + std::to_string(i++) + c.ext);
        ASSERT_EQ(make_audio_clip(in, c.clip), "");
        const HeardSound source = hear(in);
        ASSERT_EQ(source.error, "");
        ASSERT_FALSE(source.starts.empty());
        const CommandResult r = run({"render", in, "-o", out, "--quiet"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (!c.warning.empty()) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
        if (!c.no_warning.empty()) {
            EXPECT_EQ(r.err.find(c.no_warning), std::string::npos) << r.err;
        }
        const HeardSound heard = hear(out);
        ASSERT_EQ(heard.error, "");
        ASSERT_EQ(heard.starts.size(), source.starts.size()) << "the first at " << heard.starts.front();
        for (size_t b = 0; b < source.starts.size(); ++b)
            EXPECT_NEAR(heard.starts[b], source.starts[b], kOneFrame) << "burst " << b;
        // An encoder's own lead-in (Opus's 6.5 ms) shows in where its
        // first frame starts; a lost first packet is 20 ms or more.
        EXPECT_NEAR(heard.begin, std::isnan(c.begin) ? source.begin : c.begin, 0.008);
        EXPECT_NEAR(heard.end, std::isnan(c.end) ? source.end : c.end, 2 * kOneFrame);
    }
}

struct NoSoundCase {
    const char *what;
    AudioClipSpec clip;
    std::vector<std::string> range;
    std::string warning;
    double end;  // of the output's sound, seconds from the first frame (0: no packets)
};

// A converted stream that yields no sound keeps its place (its header is
// written before its first packet comes): as silence as long as its
// packets where it has some; where it has none, nothing is left to keep.
// Either way it is said.
TEST_F(AudioSync, AStreamThatYieldsNoSoundSaysSo) {
    AudioClipSpec late;
    late.audio_start_ms = 2000;
    late.bursts_ms = {2500};
    const std::vector<NoSoundCase> cases = {
        {"nothing decodes", damaged(0, 9000), {},
         "velkaro: warning: stream 1 (audio, flac): none of it decoded; it is 8.0 s of silence\n", 8.0},
        {"no packet in the range", late, {"--frames", "10"},
         "velkaro: warning: stream 1 (audio, flac): none of its sound falls in the range\n", 0.0},
    };
    int i = 0;
    for (const NoSoundCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = at("in" + std::to_string(i) + ".mkv"), out = at("out" + std::to_string(i++) + ".mp4");
        ASSERT_EQ(make_audio_clip(in, c.clip), "");
        std::vector<std::string> args = {"render", in, "-o", out, "--quiet"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        if (c.end == 0) {
            // Kept as an empty stream (.mkv), or dropped by the muxer (.mp4).
            const FileProbe streams = probe_streams(out);
            ASSERT_EQ(streams.error, "");
            for (const StreamProbe &st : streams.streams) EXPECT_TRUE(st.type != "audio" || st.packets == 0);
            continue;
        }
        const HeardSound heard = hear(out);
        ASSERT_EQ(heard.error, "");
        EXPECT_TRUE(heard.starts.empty());
        EXPECT_NEAR(heard.end, c.end, 2 * kOneFrame);
    }
}

}  // namespace
}  // namespace velkaro::testing
