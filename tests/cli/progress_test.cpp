// The progress of a render, on a clock the test moves: how often each kind
// prints, what it prints, and the closing line.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/progress.h"

namespace velkaro::testing {
namespace {

using Clock = Progress::Clock;
using std::chrono::milliseconds;

// Updates at given times (ms from the start), then end(); what was printed.
struct Step {
    // The clock is set to this time, not moved on by it, so the steps must be listed in rising
    // order.
    int at_ms;
    // The running count of frames so far, not the number added since the last step.
    int64_t done;
};

// Plays the steps to a Progress that writes into a temporary file, then returns the file's text.
// No real time passes, so the rates in the expected lines are exact.
std::string run(ProgressMode mode, int64_t total, const std::vector<Step> &steps, const std::string &label = "") {
    const Clock::time_point zero{};
    Clock::time_point now = zero;
    std::FILE *out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    {
        // The clock captures `now` by reference, so setting it in the loop moves the time that p
        // sees. It still stands at zero here, which makes the start of the render 0 ms.
        Progress p(mode, total, label, [&] { return now; }, out);
        for (const Step &s : steps) {
            now = zero + milliseconds(s.at_ms);
            p.update(s.done);
        }
        // The clock stays at the last step's time, so a line printed by end() shows that time.
        p.end();
    }
    // Goes back to the start; C also requires a repositioning between writing and reading on one
    // stream.
    std::rewind(out);
    std::string text;
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    std::fclose(out);
    return text;
}

// Splits at "\n" only, so a live line's "\r" stays in the text. A last piece without a newline is
// kept, and empty text gives no lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

// A flat JSON object of numbers and nulls, strictly: its members, or an
// empty map when the text is not one.
std::map<std::string, std::string> json_object(const std::string &s) {
    // Numbers follow JSON's rules in that 007, .5 and +1 don't match; exponents are left out too.
    static const std::regex member(R"re("([a-z]+)":(null|-?(0|[1-9][0-9]*)(\.[0-9]+)?))re");
    std::map<std::string, std::string> out;
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return {};
    const std::string body = s.substr(1, s.size() - 2);
    size_t at = 0;
    while (at < body.size()) {
        std::smatch m;
        // The match holds iterators into this string, so it needs a name that outlives the search.
        const std::string rest = body.substr(at);
        // match_continuous ties the match to the start of the rest; otherwise the search would
        // skip over stray characters to a later member.
        if (!std::regex_search(rest, m, member, std::regex_constants::match_continuous)) return {};
        // A name given twice makes the text invalid.
        if (!out.emplace(m[1], m[2]).second) return {};
        at += static_cast<size_t>(m.length(0));
        if (at < body.size()) {
            if (body[at] != ',') return {};
            ++at;
            // A comma with nothing after it is refused.
            if (at == body.size()) return {};
        }
    }
    return out;
}

TEST(Progress, PlainLinesComeAtMostEveryFiveSeconds) {
    const std::vector<Step> steps = {{0, 1},     {1000, 25},   {4999, 120},  {5000, 121},
                                     {6000, 140}, {9999, 230}, {10000, 231}, {12000, 280}};
    const std::vector<std::string> got = lines(run(ProgressMode::Plain, 300, steps));
    // At 5 s the rate is 121 / 5 = 24.2, and the 179 frames left take about 7.4 s. At 10 s, 69 /
    // 23.1 is about 2.99 s, shown as 0:03. The updates at 4999 and 9999 ms come a millisecond too
    // early, and the closing count of 280 gets no line.
    const std::vector<std::string> want = {
        "velkaro: 121/300 frames, 24.2 fps, 0:07 left",
        "velkaro: 231/300 frames, 23.1 fps, 0:03 left",
    };
    EXPECT_EQ(got, want);
}

TEST(Progress, PlainLinesWithoutATotalSaySo) {
    const std::vector<std::string> got = lines(run(ProgressMode::Plain, -1, {{5000, 50}, {7000, 70}}));
    // Without a total there is no time left to give. The update at 7 s comes too soon after the
    // one at 5 s.
    EXPECT_EQ(got, std::vector<std::string>{"velkaro: 50 frames (total not known), 10.0 fps"});
}

TEST(Progress, TheLiveLineIsRewrittenInPlaceAndEndsWithTheLastCount) {
    const std::string text = run(ProgressMode::Live, 10, {{0, 1}, {100, 2}, {250, 3}, {300, 4}}, "x: ");
    // At 250 ms (200 ms after the start at least), then the last count at the end.
    EXPECT_EQ(text, "\rx: 3/10 frames, 12.0 fps, 0:01 left   \rx: 4/10 frames, 13.3 fps, 0:00 left   \n");
    // The last frame of a known total shows at once.
    const std::string all = run(ProgressMode::Live, 2, {{0, 1}, {10, 2}});
    // The last line is already up, so end() adds only the newline.
    EXPECT_EQ(all, "\r2/2 frames, 200.0 fps, 0:00 left   \n");
}

TEST(Progress, JsonLinesParseAndEndWithTheLastFrame) {
    const std::vector<Step> steps = {{0, 1}, {200, 5}, {500, 12}, {700, 17}, {1250, 30}, {1300, 31}};
    const std::vector<std::string> got = lines(run(ProgressMode::Json, 31, steps));
    // The updates at 200 and 700 ms fall within half a second of a printed line and are dropped.
    // The one at 1300 ms prints because it completes the total.
    ASSERT_EQ(got.size(), 4u);  // the first frame, at 0.5 s and at 1.25 s, then the last
    const int64_t frames[] = {1, 12, 30, 31};
    for (size_t i = 0; i < got.size(); ++i) {
        const auto o = json_object(got[i]);
        // An invalid line gives an empty map and stops the test here, before at() could throw.
        ASSERT_EQ(o.size(), 4u) << got[i];
        EXPECT_EQ(o.at("frame"), std::to_string(frames[i]));
        EXPECT_EQ(o.at("total"), "31");
        EXPECT_NE(o.count("fps"), 0u);
        EXPECT_NE(o.count("elapsed"), 0u);
    }
    // The rate is 31 / 1.3 = 23.846, rounded to two places; the time has three.
    EXPECT_EQ(got[3], "{\"frame\":31,\"total\":31,\"fps\":23.85,\"elapsed\":1.300}");
}

TEST(Progress, ATotalNotKnownOrProvedShortIsNull) {
    const std::vector<std::string> none = lines(run(ProgressMode::Json, -1, {{0, 1}, {600, 2}}));
    ASSERT_EQ(none.size(), 2u);
    for (const std::string &l : none) EXPECT_EQ(json_object(l).at("total"), "null") << l;
    // A source that guessed 3 frames and has more.
    const std::vector<std::string> short_guess = lines(run(ProgressMode::Json, 3, {{0, 1}, {600, 3}, {1200, 4}}));
    // Frame 3 of 3 still fits the guess; frame 4 disproves it, and the total becomes null from
    // there.
    ASSERT_EQ(short_guess.size(), 3u);
    EXPECT_EQ(json_object(short_guess[1]).at("total"), "3");
    EXPECT_EQ(json_object(short_guess[2]).at("total"), "null");
}

TEST(Progress, OffPrintsNothing) {
    // The steps reach the total after 6 s, when every other mode would have printed.
    EXPECT_EQ(run(ProgressMode::Off, 10, {{0, 1}, {6000, 10}}), "");
}

TEST(Progress, TheModeFollowsTheFlagsAndTheTerminal) {
    struct Case {
        bool quiet, json, terminal;
        ProgressMode mode;
    };
    // JSON wins over quiet when both are given. The terminal decides only between Live and Plain,
    // when neither flag is set.
    const Case cases[] = {
        {false, false, true, ProgressMode::Live},  {false, false, false, ProgressMode::Plain},
        {true, false, true, ProgressMode::Off},    {true, false, false, ProgressMode::Off},
        {false, true, true, ProgressMode::Json},   {true, true, false, ProgressMode::Json},
    };
    for (const Case &c : cases)
        EXPECT_EQ(progress_mode(c.quiet, c.json, c.terminal), c.mode) << c.quiet << c.json << c.terminal;
}

TEST(Progress, TheClosingLine) {
    struct Case {
        int64_t frames;
        double seconds;
        const char *out;
        const char *line;
    };
    // 360 / 12.04 is 29.9. A time of zero gives a rate of 0.0 instead of a division by zero.
    const Case cases[] = {
        {360, 12.04, "card.mp4", "velkaro: 360 frames in 12.0 s (29.9 fps) -> card.mp4"},
        {1, 0.0, "f.png", "velkaro: 1 frames in 0.0 s (0.0 fps) -> f.png"},
        {90, 2.5, "-", "velkaro: 90 frames in 2.5 s (36.0 fps) -> -"},
    };
    for (const Case &c : cases) EXPECT_EQ(closing_line(c.frames, c.seconds, c.out), c.line);
}

}  // namespace
}  // namespace velkaro::testing
