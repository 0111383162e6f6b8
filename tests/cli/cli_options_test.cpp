// The command line's parser and the output settings it makes: what each
// flag gives, and each refusal's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "common/errors.h"

namespace velkaro::testing {
namespace {

ParsedArgs parse(std::vector<std::string> words) {
    words.insert(words.begin(), "velkaro");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

// The UsageError's message, or "" when none was thrown.
template <typename F>
std::string usage_error(F f) {
    try {
        f();
    } catch (const UsageError &e) {
        return e.what();
    }
    return "";
}

TEST(CliOptions, InputOutputAndOverwriteTakeFfmpegsHabitsToo) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> positional;
        bool overwrite;
    };
    const Case cases[] = {
        {{"render", "in.mp4", "-o", "out.mp4"}, {"in.mp4"}, false},
        {{"render", "-i", "in.mp4", "-o", "out.mp4"}, {"in.mp4"}, false},
        {{"render", "-o", "out.mp4", "-i", "in.mp4", "-y"}, {"in.mp4"}, true},
        {{"render", "-i=in.mp4", "-o", "out.mp4", "--overwrite"}, {"in.mp4"}, true},
        {{"render", "-i", "-", "-o", "out.mp4"}, {"-"}, false},
        {{"render", "-", "-o", "out.mp4"}, {"-"}, false},
        {{"render", "--", "-clip.mp4", "-o", "out.mp4"}, {"-clip.mp4"}, false},
        {{"render", "-o", "out.mp4", "--", "--speed", "-y"}, {"--speed"}, true},
        {{"render", "-o", "out.mp4", "--", "--"}, {"--"}, false},
        {{"render", "-i", "a.mp4", "b.mp4", "-o", "out.mp4"}, {"a.mp4", "b.mp4"}, false},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        const ParsedArgs a = parse(c.words);
        EXPECT_EQ(a.command, "render");
        EXPECT_EQ(a.positional, c.positional);
        EXPECT_EQ(a.value("o").value_or(""), "out.mp4");
        EXPECT_EQ(a.has("overwrite"), c.overwrite);
    }
}

TEST(CliOptions, EncoderOptionsRepeatInOrder) {
    const ParsedArgs a = parse({"render", "-o", "o.mkv", "--encoder-opt", "g=5", "--encoder-opt=bf=0",
                                "--encoder-opt", "x264-params=ref=1:me=dia"});
    const EncodeSettings s = encode_settings(a);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"g", "5"}, {"bf", "0"}, {"x264-params", "ref=1:me=dia"}};
    EXPECT_EQ(s.encoder_options, want);
}

TEST(CliOptions, EncodeSettingsTakeEachFlag) {
    const ParsedArgs a = parse({"render", "-o", "o.mkv", "--vcodec", "libx265", "--preset", "slow", "--bitrate", "2M",
                                "--pix-fmt", "yuv420p10le", "--threads", "3", "--format", "mkv", "--no-audio",
                                "--no-subtitles", "-y", "--quiet"});
    const EncodeSettings s = encode_settings(a);
    EXPECT_EQ(s.vcodec, "libx265");
    EXPECT_EQ(s.preset, "slow");
    EXPECT_EQ(s.bitrate, "2M");
    EXPECT_EQ(s.crf, -1);
    EXPECT_EQ(s.pix_fmt, "yuv420p10le");
    EXPECT_EQ(s.threads, 3);
    EXPECT_EQ(s.format, "mkv");
    EXPECT_TRUE(s.no_audio);
    EXPECT_TRUE(s.no_subtitles);
    EXPECT_TRUE(s.overwrite);
    EXPECT_TRUE(s.quiet);

    const EncodeSettings none = encode_settings(parse({"render", "-o", "o.mkv"}));
    EXPECT_EQ(none.crf, -1);
    EXPECT_EQ(none.threads, 0);  // by the machine's cores
    EXPECT_TRUE(none.vcodec.empty());
    EXPECT_TRUE(none.encoder_options.empty());
    EXPECT_EQ(encode_settings(parse({"render", "-o", "o.mkv", "--crf", "0"})).crf, 0);
    EXPECT_EQ(encode_settings(parse({"render", "-o", "o.mkv", "--crf", "63"})).crf, 63);
}

TEST(CliOptions, BitRatesTakeTheirUnits) {
    struct Case {
        const char *text;
        int64_t bits;
    };
    const Case cases[] = {{"800k", 800000},  {"800K", 800000},      {"2M", 2000000},
                          {"1.5M", 1500000}, {"64000", 64000},      {"1G", 1000000000},
                          {".5M", 500000},   {"2m", 2000000}};
    for (const Case &c : cases) EXPECT_EQ(parse_bitrate(c.text), c.bits) << c.text;
    for (const char *bad : {"", "0", "0k", "-2M", "2X", "M", "2 M", "2MB", "k2", "1e30G", "nan", "inf"})
        EXPECT_NE(usage_error([&] { parse_bitrate(bad); }).find("--bitrate needs a positive rate"), std::string::npos)
            << bad;
}

TEST(CliOptions, EachRefusalIsAUsageErrorThatSaysWhy) {
    struct Case {
        std::vector<std::string> words;
        const char *says;
    };
    const Case cases[] = {
        {{"render", "--spin"}, "unknown option '--spin'"},
        {{"render", "-x"}, "unknown option '-x'"},
        {{"render", "-o"}, "-o needs a value (OUTPUT)"},
        {{"render", "-i"}, "-i needs a value (INPUT)"},
        {{"render", "--"}, "-- needs a word after it"},
        {{"render", "-y=1"}, "--overwrite takes no value"},
        {{"render", "--speed", "fast"}, "--speed needs a whole number, not 'fast'"},
        {{"render", "--crf", "64"}, "--crf needs a value from 0 to 63"},
        {{"render", "--crf", "-1"}, "--crf needs a value from 0 to 63"},
        {{"render", "--crf", "20", "--bitrate", "1M"}, "give --crf or --bitrate, not both"},
        {{"render", "--bitrate", "fast"}, "--bitrate needs a positive rate such as 2M or 800k, not 'fast'"},
        {{"render", "--threads", "0"}, "--threads needs a number from 1 to 1024"},
        {{"render", "--threads", "many"}, "--threads needs a whole number"},
        {{"render", "--encoder-opt", "g"}, "--encoder-opt needs KEY=VALUE, not 'g'"},
        {{"render", "--encoder-opt", "=5"}, "--encoder-opt needs KEY=VALUE, not '=5'"},
        {{"render", "--vcodec", ""}, "--vcodec needs a name"},
        {{"render", "--pix-fmt="}, "--pix-fmt needs a name"},
        {{"render", "--preset", ""}, "--preset needs a name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        const std::string said = usage_error([&] { encode_settings(parse(c.words)); });
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

TEST(CliOptions, RawOutputRefusesEncoderSettings) {
    struct Case {
        std::vector<std::string> words;
        const char *flag;
    };
    const Case cases[] = {
        {{"--vcodec", "ffv1"}, "--vcodec"},   {{"--preset", "fast"}, "--preset"},
        {{"--bitrate", "1M"}, "--bitrate"},   {{"--crf", "20"}, "--crf"},
        {{"--pix-fmt", "yuv444p"}, "--pix-fmt"}, {{"--encoder-opt", "g=1"}, "--encoder-opt"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"render", "-o", "o.yc48"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const std::string said = usage_error([&] { check_raw_output_settings(encode_settings(parse(words))); });
        EXPECT_EQ(said, std::string(c.flag) + " is for encoded outputs; raw .yc48 output has no encoder");
    }
    EXPECT_EQ(usage_error([&] { check_raw_output_settings(encode_settings(parse({"render", "--threads", "2"}))); }),
              "");
}

TEST(CliOptions, HelpListsTheNewFlagsAndTheExitStatuses) {
    const std::string help = usage_text();
    for (const char *text : {"-i INPUT", "--overwrite, -y", "-- INPUT", "--vcodec NAME", "--preset NAME",
                             "--crf N", "--bitrate RATE", "--pix-fmt NAME", "--encoder-opt KEY=VALUE",
                             "--threads N", "--progress-json", "exit status:", "  0        done",
                             "  1        failed while working", "  2        the command line can't be carried out",
                             "  128+N    stopped by signal N"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace velkaro::testing
