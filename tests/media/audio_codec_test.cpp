// The audio of `velkaro render`'s outputs as the audio flags ask: --acodec
// NAME converts every track with that encoder, --acodec copy copies every
// one, --abitrate, --sample-rate and --channels set the converted tracks'
// bit rate, rate and channels; and each setting the encoder or the
// container refuses is one line with the reason, exit status 2, before
// anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

namespace fs = std::filesystem;

class AudioCodec : public RenderFixture {
protected:
    // 25 frames at 25 fps with stereo 48 kHz tracks of these codecs.
    std::string clip(const std::string &name, const std::vector<std::string> &codecs) {
        ClipSpec s;
        s.format = "matroska";
        s.video_codec = "ffv1";
        s.frames = 25;
        for (const std::string &codec : codecs) {
            AudioTrack t;
            t.codec = codec;
            t.channels = 2;
            s.audio_tracks.push_back(t);
        }
        const std::string path = at(name);
        EXPECT_EQ(make_clip(path, s), "");
        return path;
    }

    std::vector<StreamProbe> audio_of(const std::string &path) {
        const FileProbe p = probe_streams(path);
        EXPECT_EQ(p.error, "");
        std::vector<StreamProbe> audio;
        for (const StreamProbe &s : p.streams)
            if (s.type == "audio") audio.push_back(s);
        return audio;
    }
};

struct Kept {
    const char *codec;
    int sample_rate;  // 0: not checked
    int channels;
};

struct ChoiceCase {
    std::vector<std::string> sources;  // the clip's audio tracks' codecs
    const char *ext;
    std::vector<std::string> flags;
    std::vector<Kept> kept;            // the output's audio tracks
    int64_t bits_per_second;           // near this (within 15 %); 0: not checked
    const char *warning;               // part of standard error; null: none
};

TEST_F(AudioCodec, EachChoiceMakesItsCodecRateAndChannels) {
    const ChoiceCase cases[] = {
        // Converted even where the container takes the source as it is.
        {{"aac"}, ".mkv", {"--acodec", "libopus"}, {{"opus", 48000, 2}}, 0, nullptr},
        {{"aac"}, ".mkv", {"--acodec", "flac"}, {{"flac", 48000, 2}}, 0, nullptr},
        {{"aac", "flac"}, ".mkv", {"--acodec", "libopus"}, {{"opus", 48000, 2}, {"opus", 48000, 2}}, 0, nullptr},
        {{"flac"}, ".mov", {"--acodec", "aac", "--channels", "1"}, {{"aac", 48000, 1}}, 0, nullptr},
        // Copied, each as it is; left out where the container can't hold it.
        {{"flac", "aac"}, ".mkv", {"--acodec", "copy"}, {{"flac", 48000, 2}, {"aac", 48000, 2}}, 0, nullptr},
        {{"libopus"}, ".mp4", {"--acodec", "copy"}, {{"opus", 48000, 2}}, 0, nullptr},
        {{"aac"}, ".webm", {"--acodec", "copy"}, {}, 0, "stream 1 (audio, aac) is left out of"},
        // The converted tracks' settings; alone, they convert to the
        // container's own codec.
        {{"aac"}, ".mp4", {"--abitrate", "64k"}, {{"aac", 48000, 2}}, 64000, nullptr},
        {{"aac"}, ".mkv", {"--acodec", "aac", "--abitrate", "48k"}, {{"aac", 48000, 2}}, 48000, nullptr},
        {{"aac"}, ".mp4", {"--sample-rate", "22050", "--channels", "1"}, {{"aac", 22050, 1}}, 0, nullptr},
        {{"aac"}, ".mkv", {"--acodec", "flac", "--sample-rate", "22050", "--channels", "1"}, {{"flac", 22050, 1}}, 0,
         nullptr},
        {{"flac"}, ".webm", {"--channels", "1"}, {{"opus", 48000, 1}}, 0, nullptr},
    };
    int i = 0;
    for (const ChoiceCase &c : cases) {
        std::string shown = c.ext;
        for (const std::string &f : c.flags) shown += " " + f;
        SCOPED_TRACE(shown);
        const std::string in = clip("in" + std::to_string(i) + ".mkv", c.sources);
        const std::string out = at("out" + std::to_string(i++) + c.ext);
        std::vector<std::string> args = {"render", in, "-o", out, "--quiet"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const CommandResult r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (c.warning == nullptr) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
        const std::vector<StreamProbe> audio = audio_of(out);
        ASSERT_EQ(audio.size(), c.kept.size());
        for (size_t k = 0; k < audio.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(audio[k].codec, c.kept[k].codec);
            if (c.kept[k].sample_rate != 0) {
                EXPECT_EQ(audio[k].sample_rate, c.kept[k].sample_rate);
            }
            EXPECT_EQ(audio[k].channels, c.kept[k].channels);
            EXPECT_NEAR(audio[k].seconds, 1.0, 0.1);  // with the codecs' padding
            if (c.bits_per_second > 0) {
                ASSERT_GT(audio[k].seconds, 0);
                const double rate = audio[k].bytes * 8 / audio[k].seconds;
                EXPECT_NEAR(rate, c.bits_per_second, c.bits_per_second * 0.15);
            }
        }
    }
}

struct Refusal {
    const char *ext;
    std::vector<std::string> flags;
    const char *says;  // part of the one line
};

TEST_F(AudioCodec, EachRefusalHasOneLineTheReasonAndStatusTwo) {
    const std::string in = clip("in.mkv", {"aac"});
    const Refusal cases[] = {
        {".mkv", {"--acodec", "nosuch"}, "no audio encoder named 'nosuch'"},
        {".mkv", {"--acodec", "libx264"}, "libx264 is not an audio encoder"},
        {".mkv", {"--acodec", "ass"}, "ass is not an audio encoder"},
        {".mp4", {"--acodec", "pcm_s16le"}, "mp4 files cannot hold pcm_s16le audio (the pcm_s16le encoder's)"},
        {".webm", {"--acodec", "pcm_s16le"}, "webm files cannot hold pcm_s16le audio (the pcm_s16le encoder's)"},
        {".webm", {"--acodec", "aac", "--channels", "9"}, "webm files cannot hold aac audio"},
        {".y4m", {"--acodec", "aac"}, "--acodec is for outputs with audio (.mp4 .mkv .mov .webm .nut), not .y4m"},
        {".gif", {"--channels", "1"}, "--channels is for outputs with audio (.mp4 .mkv .mov .webm .nut), not .gif"},
        // The encoder's own reasons.
        {".mkv", {"--acodec", "libopus", "--sample-rate", "44100"},
         "the libopus encoder cannot encode ", },
        {".mkv", {"--acodec", "libopus", "--sample-rate", "44100"},
         "libopus: Specified sample rate 44100 is not supported (it takes 48000 24000 16000 12000 8000 Hz)"},
        {".webm", {"--sample-rate", "22050"}, "libopus: Specified sample rate 22050 is not supported"},
        {".mkv", {"--acodec", "libopus", "--abitrate", "100"}, "libopus: The bit rate 100 bps is unsupported"},
        {".mkv", {"--acodec", "flac", "--channels", "9"}, "flac: 9 channels not supported (max 8)"},
        {".mp4", {"--channels", "9"}, "the aac encoder cannot encode "},
    };
    for (const Refusal &c : cases) {
        std::string shown = c.ext;
        for (const std::string &f : c.flags) shown += " " + f;
        SCOPED_TRACE(shown);
        const std::string out = at(std::string("a") + c.ext);
        std::vector<std::string> args = {"render", in, "-o", out};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const CommandResult r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("velkaro: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    for (const auto &e : fs::directory_iterator(dir_)) {
        const std::string leaf = e.path().filename().string();
        EXPECT_TRUE(leaf == "in.mkv" || leaf == "stderr.txt") << e.path();
    }
}

}  // namespace
}  // namespace velkaro::testing
