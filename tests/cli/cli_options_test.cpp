// The command line's parser and the output settings it makes: what each
// flag gives, and each refusal's words.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cmdline/options.h"
#include "common/errors.h"

namespace velkaro::testing {
namespace {

// Runs the parser on words as main() would get them, with the program's name put in front. The
// name is inserted before any pointer is taken, since an insertion can move the strings and leave
// argv pointing at freed memory. The words are taken by value because argv needs writable
// characters.
ParsedArgs parse(std::vector<std::string> words) {
    words.insert(words.begin(), "velkaro");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

// The UsageError's message, or "" when none was thrown.
template <typename F>
std::string usage_error(F f) {
    // Only UsageError is caught. Any other exception leaves this helper and fails the test, so a
    // refusal of the wrong type can't pass for a right one.
    try {
        f();
    } catch (const UsageError &e) {
        return e.what();
    }
    // Callers read "" as accepted, and some compare with it directly.
    return "";
}

// Input may come as a bare word, after -i, or as -i=NAME, and all end up in positional. A lone
// dash is an input too, not an option. The -- protects just the one word after it: in "-- --speed
// -y" the input is --speed while -y still sets overwrite, and in "-- --" the second -- is itself
// the input.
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
    // The whole command line goes into the trace, since several rows differ only in the order of
    // their words.
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        const ParsedArgs a = parse(c.words);
        EXPECT_EQ(a.command, "render");
        EXPECT_EQ(a.positional, c.positional);
        // value_or("") turns a missing value into a plain mismatch instead of an access to an
        // empty optional.
        EXPECT_EQ(a.value("o").value_or(""), "out.mp4");
        // Both -y and --overwrite are looked up under the long name.
        EXPECT_EQ(a.has("overwrite"), c.overwrite);
    }
}

// Each option is split at its first = only, so x264-params=ref=1:me=dia gives the key x264-params
// and the value ref=1:me=dia. In --encoder-opt=bf=0 the first = ends the flag's own name and the
// second one splits bf from 0. Comparing whole vectors checks the order as well as the pairs.
TEST(CliOptions, EncoderOptionsRepeatInOrder) {
    const ParsedArgs a = parse({"render", "-o", "o.mkv", "--encoder-opt", "g=5", "--encoder-opt=bf=0",
                                "--encoder-opt", "x264-params=ref=1:me=dia"});
    const OutputOptions s = output_options(a);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"g", "5"}, {"bf", "0"}, {"x264-params", "ref=1:me=dia"}};
    EXPECT_EQ(s.encoder_options, want);
}

// Three groups are checked: flags given together, the values when none is given, and the two ends
// of the CRF range.
TEST(CliOptions, OutputOptionsTakeEachFlag) {
    const ParsedArgs a = parse({"render", "-o", "o.mkv", "--vcodec", "libx265", "--preset", "slow", "--bitrate", "2M",
                                "--pix-fmt", "yuv420p10le", "--threads", "3", "--format", "mkv", "--no-audio",
                                "--no-subtitles", "-y", "--quiet"});
    const OutputOptions s = output_options(a);
    EXPECT_EQ(s.vcodec, "libx265");
    EXPECT_EQ(s.preset, "slow");
    EXPECT_EQ(s.bitrate, "2M");
    // No --crf was given, and -1 says so. Zero can't serve as the mark, because --crf 0 is a valid
    // setting, as the end of this test shows.
    EXPECT_EQ(s.crf, -1);
    EXPECT_EQ(s.pix_fmt, "yuv420p10le");
    EXPECT_EQ(s.threads, 3);
    EXPECT_EQ(s.format, "mkv");
    EXPECT_TRUE(s.no_audio);
    EXPECT_TRUE(s.no_subtitles);
    EXPECT_TRUE(s.overwrite);
    EXPECT_TRUE(s.quiet);

    // Only the output is given here, so what is read below are the defaults: -1 for the CRF, 0 for
    // the threads, and empty names and lists.
    const OutputOptions none = output_options(parse({"render", "-o", "o.mkv"}));
    EXPECT_EQ(none.crf, -1);
    EXPECT_EQ(none.threads, 0);  // by the machine's cores
    EXPECT_TRUE(none.vcodec.empty());
    EXPECT_TRUE(none.encoder_options.empty());
    // Both ends of the range are accepted; the refusals test below covers 64 and -1, the values
    // just outside.
    EXPECT_EQ(output_options(parse({"render", "-o", "o.mkv", "--crf", "0"})).crf, 0);
    EXPECT_EQ(output_options(parse({"render", "-o", "o.mkv", "--crf", "63"})).crf, 63);
}

// A row lists only the audio flags, and the loop puts them after a minimal render command.
// Settings that were not given stay at an empty name or 0, so each row also checks that one flag
// does not leak into another's field.
TEST(CliOptions, AudioSettingsTakeEachFlag) {
    struct Case {
        std::vector<std::string> words;
        const char *acodec;
        int64_t bit_rate;
        int sample_rate, channels;
    };
    // Rates are decimal: 96k is 96 * 1000 = 96000 and 1.5M is 1500000. The row with 512 channels
    // is the upper limit, and the last row, with no flags, checks the defaults.
    const Case cases[] = {
        {{"--acodec", "libopus", "--abitrate", "96k"}, "libopus", 96000, 0, 0},
        {{"--abitrate", "1.5M", "--sample-rate", "44100", "--channels", "1"}, "", 1500000, 44100, 1},
        {{"-acodec", "flac", "-channels", "2"}, "flac", 0, 0, 2},  // one dash, as FFmpeg's users type it
        {{"--acodec=copy"}, "copy", 0, 0, 0},
        {{"--channels", "512"}, "", 0, 0, 512},
        {{}, "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"render", "-o", "o.mkv"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        // Three words are fixed, so words[3] is the row's first flag; the row without flags has no
        // such word and is traced as "none".
        SCOPED_TRACE(words.size() > 3 ? words[3] : "none");
        const OutputOptions s = output_options(parse(words));
        EXPECT_EQ(s.acodec, c.acodec);
        EXPECT_EQ(s.audio_bit_rate, c.bit_rate);
        EXPECT_EQ(s.sample_rate, c.sample_rate);
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_TRUE(s.bitrate.empty());  // the video's stays its own
    }
}

// Units are powers of 1000 in either case, so 2m means two million just as 2M does. A number
// without a unit is taken as it is, and a fraction may lack its leading zero: .5M is 500000.
TEST(CliOptions, BitRatesTakeTheirUnits) {
    struct Case {
        const char *text;
        int64_t bits;
    };
    const Case cases[] = {{"800k", 800000},  {"800K", 800000},      {"2M", 2000000},
                          {"1.5M", 1500000}, {"64000", 64000},      {"1G", 1000000000},
                          {".5M", 500000},   {"2m", 2000000}};
    for (const Case &c : cases) EXPECT_EQ(parse_bitrate(c.text), c.bits) << c.text;
    // These cover zero, a minus sign, a missing number, an unknown or doubled unit, a space
    // inside, a number that is far too large, and the words nan and inf, which the standard
    // library's number parsers would accept. The message names --bitrate because no other flag's
    // name is passed in.
    for (const char *bad : {"", "0", "0k", "-2M", "2X", "M", "2 M", "2MB", "k2", "1e30G", "nan", "inf"})
        EXPECT_NE(usage_error([&] { parse_bitrate(bad); }).find("--bitrate needs a positive rate"), std::string::npos)
            << bad;
}

// Each row must be refused, either while the words are parsed or while the settings are made from
// them. The expected text is only a part of the message, so a row can leave off its ending.
TEST(CliOptions, EachRefusalIsAUsageErrorThatSaysWhy) {
    struct Case {
        std::vector<std::string> words;
        const char *says;
    };
    // Some rows pin more than their words. "-y=1" is reported under the long name --overwrite.
    // "--crf -1" shows that a value may start with a dash, and that the mark for no CRF can't be
    // typed in. The two rows with --acodec copy give their flags in opposite orders, so the check
    // can't depend on which comes first.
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
        {{"render", "--acodec", ""}, "--acodec needs a name"},
        {{"render", "--abitrate", "64kb"}, "--abitrate needs a positive rate such as 2M or 800k, not '64kb'"},
        {{"render", "--abitrate", "0"}, "--abitrate needs a positive rate"},
        {{"render", "--sample-rate", "0"}, "--sample-rate needs a number from 1 to "},
        {{"render", "--sample-rate", "44.1k"}, "--sample-rate needs a whole number, not '44.1k'"},
        {{"render", "--channels", "0"}, "--channels needs a number from 1 to 512"},
        {{"render", "--channels", "513"}, "--channels needs a number from 1 to 512"},
        {{"render", "--acodec", "copy", "--sample-rate", "48000"},
         "--sample-rate is for converted audio, and --acodec copy converts none"},
        {{"render", "--abitrate", "64k", "--acodec", "copy"},
         "--abitrate is for converted audio, and --acodec copy converts none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        // Both steps run inside the lambda, so a refusal from either one is caught.
        const std::string said = usage_error([&] { output_options(parse(c.words)); });
        // When nothing is refused, said is empty and holds none of the texts, so an accepted row
        // fails here.
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

// Each encoder flag is given alone with a raw output, so the message must name that very flag. The
// check sees only the OutputOptions and not the words, so a flag must leave a trace there to be
// refused.
TEST(CliOptions, RawOutputRefusesEncoderSettings) {
    struct Case {
        std::vector<std::string> words;
        const char *flag;
    };
    const Case cases[] = {
        {{"--vcodec", "ffv1"}, "--vcodec"},   {{"--preset", "fast"}, "--preset"},
        {{"--bitrate", "1M"}, "--bitrate"},   {{"--crf", "20"}, "--crf"},
        {{"--pix-fmt", "yuv444p"}, "--pix-fmt"}, {{"--encoder-opt", "g=1"}, "--encoder-opt"},
        {{"--acodec", "aac"}, "--acodec"},    {{"--abitrate", "64k"}, "--abitrate"},
        {{"--sample-rate", "44100"}, "--sample-rate"}, {{"--channels", "1"}, "--channels"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"render", "-o", "o.yc48"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const std::string said = usage_error([&] { check_raw_output_settings(output_options(parse(words))); });
        // The whole message is compared here, not a part of it, so a change to its wording must be
        // made in this line too.
        EXPECT_EQ(said, std::string(c.flag) + " is for encoded outputs; raw .yc48 output has no encoder");
    }
    // The thread count is not an encoder setting in this sense, so it passes with raw output.
    EXPECT_EQ(usage_error([&] { check_raw_output_settings(output_options(parse({"render", "--threads", "2"}))); }),
              "");
}

// The texts are matched to the letter, spaces included, so a change to the column layout of the
// exit statuses breaks this test as a change of words does.
TEST(CliOptions, HelpListsTheNewFlagsAndTheExitStatuses) {
    const std::string help = usage_text();
    for (const char *text : {"-i INPUT", "--overwrite, -y", "-- INPUT", "--vcodec NAME", "--preset NAME",
                             "--crf N", "--bitrate RATE", "--pix-fmt NAME", "--encoder-opt KEY=VALUE",
                             "--threads N", "--acodec NAME", "--abitrate RATE", "--sample-rate N",
                             "--channels N", "--progress-json", "exit status:", "  0        done",
                             "  1        failed while working", "  2        the command line can't be carried out",
                             "  128+N    stopped by signal N"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

// Near misses of commands and of flags get a suggestion, and words that are near nothing get a
// pointer to the help instead. That pointer names the command when one was recognised: "render
// --spin" leads to velkaro render --help, but a lone "--spin" to velkaro --help.
TEST(CliOptions, AMistypedCommandOrFlagGetsTheNearestName) {
    struct Case {
        std::vector<std::string> words;
        const char *says;
    };
    // "--over" is five letters short of "--overwrite" and still gets it, so the start of a name
    // has to count, not just a small number of slips. "--coutn" under render is nearest to a flag
    // of sheet, and the message must say whose it is; under sheet the same suggestion stands
    // without that note.
    const Case cases[] = {
        {{"rendr"}, "unknown command 'rendr'; did you mean render?"},
        {{"shet", "-o", "s.png"}, "unknown command 'shet'; did you mean sheet?"},
        {{"Render"}, "did you mean render?"},
        {{"in.mp4", "-o", "out.mp4"}, "unknown command 'in.mp4'; to render a file: velkaro render in.mp4 -o OUTPUT"},
        {{"frobnicate"}, "unknown command 'frobnicate' (see velkaro --help)"},
        {{"help", "rendr"}, "unknown command 'rendr'; did you mean render?"},
        {{"render", "--radus", "5"}, "unknown option '--radus'; did you mean --radius?"},
        {{"render", "--raduis", "5"}, "did you mean --radius?"},
        {{"render", "-radus", "5"}, "unknown option '-radus'; did you mean --radius?"},
        {{"render", "--radus=5"}, "did you mean --radius?"},
        {{"render", "--overwite"}, "unknown option '--overwite'; did you mean --overwrite?"},
        {{"render", "--over"}, "did you mean --overwrite?"},
        {{"render", "--no-audo"}, "unknown option '--no-audo'; did you mean --no-audio?"},
        {{"render", "--frame", "3"}, "unknown option '--frame'; did you mean --frames?"},
        {{"render", "--threds", "2"}, "did you mean --threads?"},
        {{"render", "--coutn", "2"}, "did you mean --count (an option of sheet)?"},
        {{"sheet", "--cont", "2"}, "did you mean --count?"},
        {{"render", "--spin"}, "unknown option '--spin' (see velkaro render --help)"},
        {{"sheet", "--spin"}, "unknown option '--spin' (see velkaro sheet --help)"},
        {{"render", "-x"}, "unknown option '-x' (see velkaro render --help)"},
        {{"--spin"}, "unknown option '--spin' (see velkaro --help)"},
        {{"render", "-clip.mp4"}, "a name that starts with a dash goes after --: velkaro render -- -clip.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        // Only the parser runs here, so the suggestion has to come before any setting is looked
        // at.
        const std::string said = usage_error([&] { parse(c.words); });
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // The message must stay on one line, even with a suggestion or an example in it.
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
}

// A slip is a letter added, dropped, changed, or swapped with its neighbour, and case is ignored.
// So raduis is one slip from radius, not two, and RADIUS is none. From frame to from it takes two:
// a becomes o, and e is dropped.
TEST(CliOptions, EditDistanceCountsSlipsOfTheKeyboard) {
    struct Case {
        const char *a, *b;
        size_t distance;
    };
    // The pair ca and abc tells two ways of counting apart. Swapping to ac and then putting b
    // between the swapped letters would make 2; the 3 expected here means that swapped letters are
    // not edited again.
    const Case cases[] = {
        {"radius", "radius", 0}, {"radus", "radius", 1}, {"raduis", "radius", 1}, {"RADIUS", "radius", 0},
        {"", "cut", 3},          {"frame", "from", 2},   {"overwite", "overwrite", 1}, {"ca", "abc", 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
        // The distance must be the same in both directions, so each pair is also tried the other
        // way round.
        EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
    }
}

// A known FFmpeg option is still refused, but the message names the flag to use or explains why
// there is none. A row lists several pieces of one message. "-c copy" has two rows, because its
// answer speaks of both the video flag and the audio flag.
TEST(CliOptions, FfmpegsOptionsPointAtTheFlagThatDoesTheirWork) {
    struct Case {
        std::vector<std::string> words;
        std::vector<const char *> says;
    };
    const Case cases[] = {
        {{"-ss", "10"}, {"FFmpeg's -ss is --from here", "--from TIME"}},
        {{"-t", "10"}, {"--frames N", "--to N"}},
        {{"-c:v", "libx264"}, {"FFmpeg's -c:v is --vcodec NAME here"}},
        {{"-codec:v", "libx264"}, {"--vcodec NAME"}},
        {{"-c", "copy"}, {"--vcodec NAME", "can't be copied"}},
        {{"-pix_fmt", "yuv420p"}, {"FFmpeg's -pix_fmt is --pix-fmt NAME here"}},
        {{"-an"}, {"FFmpeg's -an is --no-audio here"}},
        {{"-sn"}, {"FFmpeg's -sn is --no-subtitles here"}},
        {{"-c:a", "aac"}, {"FFmpeg's -c:a is --acodec NAME here"}},
        {{"-codec:a", "copy"}, {"--acodec NAME"}},
        {{"-b:a", "128k"}, {"FFmpeg's -b:a is --abitrate RATE here"}},
        {{"-ar", "44100"}, {"FFmpeg's -ar is --sample-rate N here"}},
        {{"-ac", "1"}, {"FFmpeg's -ac is --channels N here"}},
        {{"-c", "copy"}, {"--acodec NAME (or copy)"}},
        {{"-vf", "scale=640:-2"},
         {"velkaro is one filter", "| velkaro render - -o - --format y4m | ffmpeg -i - out.mp4"}},
        {{"-filter_complex", "x"}, {"chain FFmpeg before or after it in a pipe"}},
        {{"-f", "yuv4mpegpipe"}, {"FFmpeg's -f is --format NAME here", "y4m"}},
        {{"-b:v", "2M"}, {"--bitrate RATE"}},
        {{"-frames:v", "5"}, {"--frames N"}},
        {{"-g", "50"}, {"--encoder-opt g=VALUE"}},
        {{"-profile:v", "high"}, {"--encoder-opt profile=VALUE"}},
        {{"-x264-params", "ref=1"}, {"--encoder-opt x264-params=VALUE"}},
        {{"-r", "25"}, {"keeps the source's frame rate", "ffmpeg -i - -r 25 out.mp4"}},
        {{"-map", "0"}, {"keeps every track"}},
    };
    for (const Case &c : cases) {
        // The option follows a complete render command, so nothing else in the line gives a reason
        // to refuse it.
        std::vector<std::string> words = {"render", "-o", "out.mp4"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words[0]);
        const std::string said = usage_error([&] { parse(words); });
        // rfind() with position 0 can match only at the very start, so this checks how the message
        // begins. The option is quoted as typed, with its single dash.
        EXPECT_EQ(said.rfind("unknown option '" + c.words[0] + "'; ", 0), 0u) << said;
        for (const char *text : c.says) EXPECT_NE(said.find(text), std::string::npos) << said;
    }
    // One dash takes every long name, as FFmpeg's users type them.
    const ParsedArgs a = parse({"render", "-o", "o.mkv", "-to", "5", "-vcodec", "libx265", "-crf", "20", "-preset",
                                "fast", "-threads", "2", "-frames", "3"});
    // value() gives back the text of each word, so numbers are compared as strings here.
    EXPECT_EQ(a.value("to").value_or(""), "5");
    EXPECT_EQ(a.value("vcodec").value_or(""), "libx265");
    EXPECT_EQ(a.value("crf").value_or(""), "20");
    EXPECT_EQ(a.value("preset").value_or(""), "fast");
    EXPECT_EQ(a.value("frames").value_or(""), "3");
}

// Guards the hint texts against drifting from the flag table: each flag named in a hint is cut out
// of the text and looked up.
TEST(CliOptions, FfmpegPointersNameOnlyFlagsThatExist) {
    // A pointer that names a flag the command lacks says so ("no --acodec
    // yet"); every other flag it names must be one of the table's.
    for (const char *name : {"ss", "t", "c:v", "c", "c:a", "b:a", "ar", "ac", "c:s", "pix_fmt", "an", "sn", "vn", "vf",
                             "af", "f", "r", "s", "b:v", "vframes", "g", "hide_banner", "loglevel", "n", "map"}) {
        const std::string text = ffmpeg_habit(name);
        SCOPED_TRACE(name);
        // A name without a hint stops the whole test here, not just this round of the loop.
        ASSERT_NE(text, "");
        // Each search starts two characters after the last match, past the dashes already seen.
        for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            size_t end = at + 2;
            // The name runs over letters, digits and dashes: in "--pix-fmt NAME" it ends at the
            // space and gives pix-fmt. The cast is needed because isalnum() is undefined for
            // negative values, which a plain char of non-ASCII text can have.
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
                ++end;
            const std::string flag = text.substr(at + 2, end - at - 2);
            if (text.compare(end, 4, " yet") == 0) {
                // A flag marked "yet" must be missing from the table. Once it is added, this fails
                // until the hint is reworded.
                EXPECT_EQ(find_flag(flag), nullptr) << text;
                continue;
            }
            EXPECT_NE(find_flag(flag), nullptr) << flag << " in: " << text;
        }
    }
    // One of the program's own flags is no FFmpeg habit and gets an empty text.
    EXPECT_EQ(ffmpeg_habit("radius"), "");
}

// A known flag given to the wrong command is refused by the parser itself, with the commands that
// do take it. Only parse() runs, so a row need not be a complete command.
TEST(CliOptions, EachCommandRefusesAFlagOfAnother) {
    struct Case {
        std::vector<std::string> words;
        const char *says;  // null: taken
    };
    // In the first row --count is refused for belonging to sheet, whatever its value. "info -y" is
    // answered with the long name --overwrite. The rows with nullptr are the counterpart: they
    // give each command flags of its own, so that a table that is too strict fails as well.
    const Case cases[] = {
        {{"render", "--count", "0"}, "--count is for sheet, not render (see velkaro render --help)"},
        {{"sheet", "-o", "s.png", "--vcodec", "ffv1"}, "--vcodec is for render, not sheet"},
        {{"sheet", "-o", "s.png", "--acodec", "aac"}, "--acodec is for render, not sheet"},
        {{"join", "p1.mkv", "-o", "j.mkv", "--sample-rate", "44100"}, "--sample-rate is for render, not join"},
        {{"sheet", "-o", "s.png", "--fit"}, "--fit is for render and preview, not sheet"},
        {{"sheet", "-o", "s.png", "--frames", "3"}, "--frames is for render and demo, not sheet: a sheet picks its own frames"},
        {{"sheet", "-o", "s.png", "--from", "3"}, "--from is for render, not sheet: a sheet picks its own frames"},
        {{"demo", "--radius", "500"}, "--radius is for render, sheet and preview, not demo"},
        {{"demo", "--ring"}, "--ring is for render, sheet and preview, not demo"},
        {{"demo", "-o", "x.mp4"}, "-o is for render, sheet and join, not demo"},
        {{"info", "--mask", "m.bmp"}, "--mask is for render, sheet and preview, not info"},
        {{"info", "-y"}, "--overwrite is for render, sheet, demo and join, not info"},
        {{"join", "a.mkv", "-o", "j.mkv", "--speed", "5"}, "--speed is for render, sheet and preview, not join"},
        {{"render", "-o", "o.mkv", "--streams-from", "in.mkv"}, "--streams-from is for join, not render"},
        {{"help", "--radius", "5"}, "--radius is for render, sheet and preview, not help"},
        {{"render", "-o", "o.mp4", "--radius", "500", "--ring", "--mask", "m.bmp", "--fit", "--help"}, nullptr},
        {{"sheet", "-o", "s.png", "--count", "4", "--radius", "500", "--seq", "s.csv", "-y", "--quiet"}, nullptr},
        {{"demo", "dir", "--frames", "4", "--overwrite", "--quiet", "--plugin", "p.so"}, nullptr},
        {{"info", "--plugin", "p.so", "--version"}, nullptr},
        {{"preview", "in.mkv", "--port", "8080", "--no-open", "--radius", "500", "--mask", "m.bmp", "--fit"}, nullptr},
        {{"render", "-o", "o.mp4", "--port", "8080"}, "--port is for preview, not render"},
        {{"--help"}, nullptr},
        {{"help", "render"}, nullptr},
        {{"join", "a.mkv", "b.mkv", "-o", "j.mkv", "--streams-from", "in.mkv", "-y", "--quiet"}, nullptr},
        {{"render", "in.mkv", "-o", "p.mkv", "--chunk", "2/4", "--vcodec", "ffv1"}, nullptr},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &w : c.words) shown += w + " ";
        SCOPED_TRACE(shown);
        const std::string said = usage_error([&] { parse(c.words); });
        // Taken rows must give no message at all, while refused ones need only contain their text.
        if (c.says == nullptr)
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

// The lists of lacking texts matter as much as the others: a command's help must not offer flags
// that the parser would then refuse for it.
TEST(CliOptions, EachCommandsHelpIsItsOwn) {
    struct Case {
        const char *command;
        std::vector<const char *> has;
        std::vector<const char *> lacks;
    };
    const Case cases[] = {
        {"render",
         {"usage: velkaro render [[-i] INPUT] -o OUTPUT", "--vcodec NAME", "--radius N", "--mask FILE", "-- INPUT",
          "exit status:"},
         {"--count", "velkaro sheet", "velkaro demo"}},
        {"sheet", {"usage: velkaro sheet", "--count N", "--radius N", "--seq FILE"}, {"--vcodec", "--from", "--fit"}},
        {"demo", {"usage: velkaro demo [DIR]", "--frames N", "--overwrite"}, {"--radius", "--vcodec", "-o OUTPUT"}},
        {"info", {"usage: velkaro info [--plugin PATH]", "--plugin PATH"}, {"--radius", "--vcodec", "-o OUTPUT"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const std::string help = command_usage_text(c.command);
        for (const char *text : c.has) EXPECT_NE(help.find(text), std::string::npos) << text;
        // This is a plain search for a piece of text, so a longer flag that starts with the same
        // letters would fail it too.
        for (const char *text : c.lacks) EXPECT_EQ(help.find(text), std::string::npos) << text;
    }
    // The general help has to tell the reader that the commands' own help exists.
    EXPECT_NE(usage_text().find("velkaro COMMAND --help"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::testing
