// `velkaro preview`: a real server on 127.0.0.1 (a free port) over a small
// H.264 clip, driven through its address as the page and scripts drive it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include "cmdline/options.h"
#include "control/side_file_reasons.h"
#include "preview/preview.h"
#include "tests/media/media_clip.h"
#include "tests/support/files.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/side_files.h"

// Starts the preview server on a loopback port, in the test's own process or as the real command,
// and asks over HTTP for frames, sheets, side files and renders. Pictures are judged against what
// the command line makes of the same frame and flags, compared as decoded RGB bytes. The fixture
// makes a short clip, and start() brings up the server and then a client for the port it got.
// Requests carry the server's token, and those that change something carry it in a header too.
// Waits on servers and children poll up to a shared limit, so a hang becomes a failure.
extern char **environ;

namespace velkaro::testing {
namespace {

using json = nlohmann::json;

// Valid frame numbers are 0 to 39. Tests write 39 as the last frame and 40 as the first one
// refused, and at 25 frames a second the clip lasts 1.6 s, so a change here reaches those literals
// too.
constexpr int kClipFrames = 40;

// Every wait of these tests ends: a guard against a hang, not a measure.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Polls `done` until it holds; false when the limit passed first.
template <class F>
bool wait_for(F done) {
    // The steady clock keeps a change of the system's time from stretching or cutting the wait.
    // `done` runs at least once, even if the limit were zero, and it is not called again after it
    // holds, which matters for callers that reap a child in it.
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Builds a command line as main would get it, with the plug-in last. Both insertions come before
// the pointers are taken: a later one could move the strings and leave argv dangling. The words
// are taken by value because argv needs characters it may write to.
ParsedArgs preview_args(std::vector<std::string> words) {
    words.insert(words.begin(), {"velkaro", "preview"});
    words.push_back("--plugin");
    words.push_back(plugin_path());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

// The decoded bytes of a picture, or "" unless the file holds exactly one frame. Two pictures that
// both failed to decode would compare equal, so a caller that relies on equality needs one side
// known to be non-empty.
std::string rgb_of(const std::string &png_path, int *w, int *h) {
    auto frames = decode_rgb(png_path, w, h);
    if (frames.size() != 1) return "";
    return std::string(frames[0].begin(), frames[0].end());
}

// Fixture for the in-process server and the spawned command alike. SetUp makes just the clip; a
// test calls start() itself, since flags, configuration and even the clip differ between tests.
// Tests of the spawned command leave server and client null.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        clip = dir.file("clip.mp4");
        ClipSpec spec;
        spec.format = "mp4";
        spec.video_codec = "libx264";
        spec.w = 96;
        spec.h = 64;
        spec.frames = kClipFrames;
        // make_clip answers with an error text, empty on success. A fatal failure in SetUp keeps
        // the test body from running without its clip.
        ASSERT_EQ(make_clip(clip, spec), "");
    }
    void TearDown() override {
        // Tests that spawn the command have no server here. Others have stopped theirs already, so
        // stop() must bear a second call.
        if (server) server->stop();
    }

    // The clip is read at the time of the call, so a test may point `clip` at another file first.
    // A command set in the configuration wins over VELKARO_CLI, which is how the render tests put
    // their script in its place. The server's temporary files go below temp, apart from the test's
    // own files.
    void start(std::vector<std::string> words = {}, PreviewConfig config = {}) {
        words.insert(words.begin(), clip);
        if (config.command.empty() && std::getenv("VELKARO_CLI")) config.command = std::getenv("VELKARO_CLI");
        config.temp_parent = temp.path();
        server = std::make_unique<PreviewServer>(preview_args(words), config);
        server->start();
        // Made after server->start(), since the port is not known before. The long read timeout
        // leaves room for a request that has to decode and filter frames.
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        client->set_read_timeout(60, 0);
    }

    // Adds the token as a query parameter: /render becomes /render?token=..., while
    // /sheet.png?count=6 goes on with &token=.... The path's own parameters must be in it already.
    std::string with_token(const std::string &path) const {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + server->token();
    }
    httplib::Result get(const std::string &path, const httplib::Headers &h = {}) {
        return client->Get(with_token(path).c_str(), h);
    }
    // The header that requests which change something must carry. The token in the address alone
    // does not let them through, as ChangesNeedTheHeaderAndTheirOwnOrigin shows.
    httplib::Headers changing() const { return {{"X-Velkaro-Token", server->token()}}; }
    httplib::Result post(const std::string &path, const std::string &body, const std::string &type = "application/octet-stream") {
        return client->Post(with_token(path).c_str(), changing(), body, type.c_str());
    }
    // Parses without exceptions: a body that is not JSON gives a discarded value, and no answer at
    // all a null one. The comparisons that follow then fail as checks and do not end the test with
    // a throw.
    json get_json(const std::string &path) {
        auto r = get(path);
        EXPECT_TRUE(r);
        return r ? json::parse(r->body, nullptr, false) : json();
    }

    // The picture's pixels (a PNG through the libraries' decoder).
    std::string pixels_of(const std::string &png, int *w = nullptr, int *h = nullptr) {
        // The decoder reads files, so the body is written out first, under a new number each time.
        // The counter has no lock: threads of a test must write files of their own instead.
        const std::string p = dir.write("got" + std::to_string(++written) + ".png", png);
        int pw = 0, ph = 0;
        std::string rgb = rgb_of(p, &pw, &ph);
        if (w) *w = pw;
        if (h) *h = ph;
        return rgb;
    }

    // `velkaro render CLIP --from N --frames 1 -o f.png FLAGS`, its pixels.
    std::string rendered(int n, const std::vector<std::string> &flags) {
        // The reference that served frames are held against: a separate process makes the one
        // frame from the same clip and plug-in. The flags have to spell out the whole state, as
        // nothing given to start() reaches this run.
        const std::string out = dir.file("render" + std::to_string(++written) + ".png");
        std::vector<std::string> args = {"render", clip, "--from", std::to_string(n), "--frames", "1", "-o", out,
                                         "--plugin", plugin_path(), "--quiet"};
        args.insert(args.end(), flags.begin(), flags.end());
        const CliRun run = run_cli(args, dir);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        int w = 0, h = 0;
        return rgb_of(out, &w, &h);
    }

    // A frame's pixels for a query without its leading '?'. Failures are recorded but do not stop
    // the test; the result is then "" or whatever the error body decoded to.
    std::string frame(const std::string &query) {
        auto r = get("/frame.png?" + query);
        EXPECT_TRUE(r);
        if (!r) return "";
        EXPECT_EQ(r->status, 200) << r->body;
        return pixels_of(r->body);
    }

    json wait_render_end() {
        // Ends at the first state that is not "running", which includes the state of a server that
        // has rendered nothing. Call it after a render was accepted, and check the state it
        // returns.
        json j;
        EXPECT_TRUE(wait_for([&] {
            j = get_json("/render");
            return j["state"] != "running";
        })) << "the render never ended: " << j.dump();
        return j;
    }

    // The render's state once its child has reported progress.
    json wait_progress() {
        // A missing "progress" becomes null through operator[], and null counts as empty, so an
        // answer without progress simply means to ask again.
        json j;
        EXPECT_TRUE(wait_for([&] {
            j = get_json("/render");
            return !j["progress"].empty();
        })) << "no progress: " << j.dump();
        return j;
    }

    // Members are destroyed in reverse order: the client goes first, then the server, and the two
    // directories last, so the server's files still have their folder while it shuts down.
    ScratchDir dir, temp;
    std::string clip;
    int written = 0;
    std::unique_ptr<PreviewServer> server;
    std::unique_ptr<httplib::Client> client;
};

// --- the pictures ----------------------------------------------------------

TEST_F(PreviewTest, FrameEqualsTheRenderOfThatFrame) {
    start({"--radius", "1500", "--start", "7"});
    struct Case {
        int n;
        std::string query;
        std::vector<std::string> flags;
    };
    // The flags are the command line of start() with the query laid over it. In the second case
    // radius and start are kept from the start and ccw, cut and bg are added; in the fourth
    // start=0 undoes --start 7, so the flag is absent.
    const Case cases[] = {
        {0, "", {"--radius", "1500", "--start", "7"}},
        {17, "ccw=1&cut=80&bg=4", {"--radius", "1500", "--start", "7", "--ccw", "--cut", "80", "--bg", "4"}},
        {39, "radius=900&circle=1&ring=1&speed=250", {"--radius", "900", "--start", "7", "--circle", "--ring", "--speed", "250"}},
        {3, "start=0&swing=1&strong=1&blend=1", {"--radius", "1500", "--swing", "--strong", "--blend"}},
        {25, "fixed90=1&circle=1", {"--radius", "1500", "--start", "7", "--fixed90", "--circle"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " " + c.query);
        const std::string got = frame("n=" + std::to_string(c.n) + (c.query.empty() ? "" : "&" + c.query));
        const std::string want = rendered(c.n, c.flags);
        // Without this an undecodable render would be "", and a frame that failed in the same way
        // would count as equal.
        ASSERT_FALSE(want.empty());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both pictures on a failure, 96
        // x 64 x 3 = 18432 bytes of binary each.
        EXPECT_TRUE(got == want);
    }
}

TEST_F(PreviewTest, FitScalesDownForTheFilterAndBackAsRenderDoes) {
    // Wider than the filter's limit of 4096: --fit, as for render.
    clip = dir.file("wide.mkv");
    ClipSpec spec;
    spec.format = "matroska";
    spec.video_codec = "ffv1";
    spec.w = 4160;
    spec.h = 64;
    spec.frames = 6;
    ASSERT_EQ(make_clip(clip, spec), "");
    start({"--fit"});
    json info = get_json("/info");
    EXPECT_EQ(info["source"]["own_size"][0], 4160);
    // The width told here is the one the filter works at, while own_size keeps the clip's 4160.
    // The picture served below must be back at 4160 x 64, scaled down and up as render does it.
    EXPECT_LE(info["source"]["width"].get<int>(), 4096);
    int w = 0, h = 0;
    auto r = get("/frame.png?n=2&ccw=1&radius=1300");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string got = pixels_of(r->body, &w, &h);
    EXPECT_EQ(w, 4160);
    EXPECT_EQ(h, 64);
    EXPECT_TRUE(got == rendered(2, {"--fit", "--ccw", "--radius", "1300"}));
    // The flag has to travel with the command line shown, or a copied command would meet a clip
    // wider than the filter takes.
    EXPECT_NE(get_json("/command")["command"].get<std::string>().find("--fit"), std::string::npos);
}

TEST_F(PreviewTest, FrameNumbersTheFilterSees) {
    // The number the filter sees is the source frame's plus start: the
    // header says it, and the picture is the one render makes with it.
    start({"--start", "100"});
    struct Case {
        int n;
        std::string start;  // "": the command line's
        int seen;
    };
    // seen is n plus start: 12 + 100 = 112 by the command line's start, 12 + 0 = 12 when the query
    // sets its own, and 39 - 39 = 0 for a negative one that just reaches the first number.
    const Case cases[] = {{12, "", 112}, {0, "", 100}, {12, "0", 12}, {39, "-39", 0}, {5, "1000", 1005}};
    std::vector<std::string> pictures;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        const std::string query = "n=" + std::to_string(c.n) + (c.start.empty() ? "" : "&start=" + c.start);
        auto r = get("/frame.png?" + query);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        // Two headers, because the source frame and the number the filter sees differ as soon as
        // start is not 0.
        EXPECT_EQ(r->get_header_value("X-Velkaro-Frame"), std::to_string(c.n));
        EXPECT_EQ(r->get_header_value("X-Velkaro-Filter-Frame"), std::to_string(c.seen));
        pictures.push_back(pixels_of(r->body));
        EXPECT_TRUE(pictures.back() == rendered(c.n, {"--start", c.start.empty() ? "100" : c.start}));
    }
    EXPECT_FALSE(pictures[0] == pictures[2]) << "the same source frame, seen as another number";
    // Beyond the editor's numbers: refused, naming start.
    auto r = get("/frame.png?n=39&start=2147483647");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // Frame 39 exists and the start is a valid 32-bit number, but their sum, 2147483686, passes
    // the largest one, 2147483647. The answer must name start and not n.
    EXPECT_EQ(json::parse(r->body)["setting"], "start");
}

TEST_F(PreviewTest, AFrameDependsOnlyOnItsRequest) {
    start();
    // The same request is made before and after one with other settings. If a query's values
    // stayed behind in the server, the third picture would follow the second.
    const std::string before = frame("n=5");
    const std::string other = frame("n=5&ccw=1&radius=2500&cut=50");
    const std::string after = frame("n=5");
    EXPECT_TRUE(before == after);
    EXPECT_FALSE(before == other);
    // Backwards and far: the frame is found again as render finds it.
    EXPECT_TRUE(frame("n=30") == rendered(30, {}));
    // Asks for frame 2 after frame 30, so the source has to go back; a decoder that merely read on
    // would serve a later frame.
    EXPECT_TRUE(frame("n=2") == rendered(2, {}));
}

TEST_F(PreviewTest, JpegIsThePngPicture) {
    start();
    const std::string png = frame("n=9&ccw=1");
    auto r = get("/frame.jpg?n=9&ccw=1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
    // Decoded with the JPEG library directly, in two steps: the header gives the size, which must
    // be checked before the pixel buffer is made from it.
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char *>(r->body.data()),
                                  static_cast<unsigned long>(r->body.size()), &w, &h, &sub, &space),
              0);
    ASSERT_EQ(w, 96);
    ASSERT_EQ(h, 64);
    std::vector<unsigned char> rgb(static_cast<size_t>(w * h * 3));
    // A pitch of 0 means rows packed without gaps, so the buffer lines up byte for byte with the
    // PNG's RGB.
    ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char *>(r->body.data()),
                            static_cast<unsigned long>(r->body.size()), rgb.data(), w, 0, h, TJPF_RGB, 0),
              0);
    tjDestroy(tj);
    ASSERT_EQ(png.size(), rgb.size());
    // The sum of absolute differences over 18432 bytes. The bound is on the mean: a total below
    // 147456, an average under 8 of 255 steps. The casts through unsigned char keep bytes above
    // 127 from turning negative.
    long long diff = 0;
    for (size_t i = 0; i < rgb.size(); ++i) diff += std::abs(int(rgb[i]) - int(static_cast<unsigned char>(png[i])));
    EXPECT_LT(diff / static_cast<long long>(rgb.size()), 8);  // lossy, but the same picture
}

TEST_F(PreviewTest, SourceIsTheFrameUnfiltered) {
    start({"--radius", "2000"});
    auto r = get("/source.png?n=4");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    int w = 0, h = 0;
    const std::string src = pixels_of(r->body, &w, &h);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    // The server was started with a radius, so the filtered frame differs from the source. Were
    // the two equal, the checks below could not tell a source picture from a filtered one.
    EXPECT_FALSE(src == frame("n=4"));
    // The same frame whatever else is asked before it.
    frame("n=20&ccw=1");
    auto again = get("/source.png?n=4");
    ASSERT_TRUE(again);
    EXPECT_TRUE(pixels_of(again->body) == src);
    // The unfiltered picture takes no filter settings: one in the query is refused instead of
    // being silently ignored.
    auto bad = get("/source.png?n=4&ccw=1");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST_F(PreviewTest, SheetEqualsTheSheetCommand) {
    start({"--cut", "70"});
    auto r = get("/sheet.png?count=6&ccw=1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string out = dir.file("sheet.png");
    // The cut comes from the server's command line and count and ccw from the query; the command
    // needs all of them as flags to make the same sheet.
    const CliRun run = run_cli({"sheet", clip, "-o", out, "--count", "6", "--ccw", "--cut", "70", "--plugin", plugin_path()}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const std::string got = pixels_of(r->body, &w1, &h1);
    const std::string want = rgb_of(out, &w2, &h2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(got == want);
}

TEST_F(PreviewTest, InfoDescribesTheFilterAndTheSource) {
    start({"--radius", "1200", "--ring"});
    json j = get_json("/info");
    EXPECT_EQ(j["filter"], "ベルカロ");
    // The tests below address tracks and checks by position, so this order is part of what the
    // page relies on: radius is the second track, ring the fifth check and seq the eighth.
    ASSERT_EQ(j["tracks"].size(), 4u);
    ASSERT_EQ(j["checks"].size(), 8u);
    EXPECT_EQ(j["tracks"][1]["key"], "radius");
    EXPECT_EQ(j["tracks"][1]["minimum"], 1);
    EXPECT_EQ(j["tracks"][1]["maximum"], 3000);
    EXPECT_EQ(j["tracks"][1]["default"], 1000);
    // "start" is the value the page opens with, here from --radius 1200, while "default" stays at
    // the filter's own 1000.
    EXPECT_EQ(j["tracks"][1]["start"], 1200);
    EXPECT_EQ(j["checks"][4]["key"], "ring");
    EXPECT_EQ(j["checks"][4]["start"], 1);
    EXPECT_EQ(j["checks"][7]["key"], "seq");
    EXPECT_FALSE(j["checks"][0]["name"].get<std::string>().empty());
    EXPECT_EQ(j["source"]["width"], 96);
    EXPECT_EQ(j["source"]["height"], 64);
    EXPECT_EQ(j["source"]["frames"], kClipFrames);
    EXPECT_DOUBLE_EQ(j["source"]["frame_rate"].get<double>(), 25.0);
    EXPECT_DOUBLE_EQ(j["source"]["duration"].get<double>(), kClipFrames / 25.0);
    // What the page shows once the server is gone, to start it again.
    EXPECT_EQ(j["restart"].get<std::string>().rfind("velkaro preview ", 0), 0u) << j["restart"];
}

// --- values ------------------------------------------------------------------

// A sheet count the sheet command refuses is refused in its words (less its
// dashes), never cut down to one that fits.
TEST_F(PreviewTest, SheetCountsAreRefusedAsTheSheetCommandRefusesThem) {
    start();
    const struct {
        std::string count, speed;
    } cases[] = {{"0", "100"}, {"500", "100"}, {"1.5", "100"}, {"abc", "100"}, {"80", "500"}};
    // 80 lies inside the count's range of 1 to 100 and is refused because of the speed that goes
    // with it, so the check has to look at the two together and not just at a range.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count + " at speed " + c.speed);
        auto r = get("/sheet.png?count=" + c.count + "&speed=" + c.speed);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 400);
        const CliRun run = run_cli({"sheet", clip, "-o", dir.file("refused.png"), "--count", c.count, "--speed", c.speed,
                                    "--plugin", plugin_path()},
                                   dir);
        ASSERT_NE(run.exit_code, 0);
        // Just the first line of the command's error output is compared; whatever follows it is no
        // part of the refusal's wording.
        std::string line = run.err.substr(0, run.err.find('\n'));
        // Turns --count into count and --speed into speed wherever they occur. Erasing two
        // characters at the place found removes the dashes, so the next search moves on and the
        // loop ends.
        for (const char *dashed : {"--count", "--speed"})
            for (size_t at; (at = line.find(dashed)) != std::string::npos;) line.erase(at, 2);
        EXPECT_EQ("velkaro: error: " + json::parse(r->body)["error"].get<std::string>(), line);
    }
}

TEST_F(PreviewTest, BadValuesNameTheSettingAndItsRange) {
    start();
    struct Case {
        std::string path, setting;
        long long minimum, maximum;
    };
    // A range of 0 to 0 stands for "no range expected": size is not a setting, so the answer can
    // name it but has no limits to give. An empty value, as in radius=, is refused like a word.
    const Case cases[] = {
        {"/frame.png?radius=0", "radius", 1, 3000},   {"/frame.png?radius=3001", "radius", 1, 3000},
        {"/frame.jpg?speed=fast", "speed", 1, 500},   {"/frame.png?cut=24", "cut", 25, 100},
        {"/frame.png?bg=8", "bg", 0, 7},              {"/frame.png?ccw=2", "ccw", 0, 1},
        {"/frame.png?seq=yes", "seq", 0, 1},          {"/frame.png?n=-1", "n", 0, kClipFrames - 1},
        {"/frame.png?n=40", "n", 0, kClipFrames - 1}, {"/sheet.png?count=0", "count", 1, 100},
        {"/command?radius=", "radius", 1, 3000},      {"/frame.png?size=3", "size", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        json j = json::parse(r->body, nullptr, false);
        // The page marks the field by this name, so the refusal must carry the key of the query
        // and not just a sentence.
        EXPECT_EQ(j["setting"], c.setting);
        EXPECT_TRUE(j["error"].is_string());
        if (c.minimum != 0 || c.maximum != 0) {
            EXPECT_EQ(j["minimum"], c.minimum);
            EXPECT_EQ(j["maximum"], c.maximum);
        }
    }
}

TEST_F(PreviewTest, UnknownPathIs404) {
    start();
    // get() adds the right token, so these reach the lookup of the path. Without a token an
    // unknown path gets 403, as the table of refused requests shows, and so does not tell which
    // paths exist.
    for (const char *path : {"/nothing", "/frame.gif", "/etc/passwd", "/../preview.cpp", "/page.html"}) {
        auto r = get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
}

// --- who may ask -----------------------------------------------------------

TEST_F(PreviewTest, HostileRequestsAreRefused) {
    // One table of what another user, another site's page or a careless
    // script may send, and what each gets.
    start();
    // What a browser sends this port's cookies with: every other server on
    // 127.0.0.1 gets them too, so none carries access.
    const std::string cookie = "velkaro_preview_" + std::to_string(server->port()) + "=";
    // Taken from the running server, so the table can hold the right token, a shortened one and a
    // lengthened one next to each other.
    const std::string token = server->token();
    const httplib::Headers changes = {{"X-Velkaro-Token", token}};
    struct Case {
        std::string method, path;
        httplib::Headers headers;
        json body;  // null: none
        int status;
        std::string setting;  // named in a 400's JSON
    };
    // A token must match whole: 32 zeros, its first 31 digits and one digit too many all get 403.
    // Where address and header both carry one, both must be right, so a good query with the header
    // "0" is refused. A cookie grants nothing, even with the right value. The 400 cases come with
    // a good token, so what they meet is the check of the body or the range.
    const Case cases[] = {
        {"GET", "/info", {}, nullptr, 403, ""},
        {"GET", "/frame.png", {}, nullptr, 403, ""},
        {"GET", "/nothing", {}, nullptr, 403, ""},
        {"GET", "/info?token=" + std::string(32, '0'), {}, nullptr, 403, ""},
        {"GET", "/info?token=" + token.substr(0, 31), {}, nullptr, 403, ""},
        {"GET", "/info?token=" + token, {}, nullptr, 200, ""},
        {"GET", "/info", {{"X-Velkaro-Token", token}}, nullptr, 200, ""},
        {"GET", "/info", {{"X-Velkaro-Token", token + "0"}}, nullptr, 403, ""},
        {"GET", "/info?token=" + token, {{"X-Velkaro-Token", "0"}}, nullptr, 403, ""},
        {"GET", "/info", {{"Cookie", cookie + token}}, nullptr, 403, ""},
        {"GET", "/info", {{"Cookie", "other=1; " + cookie + token}}, nullptr, 403, ""},
        {"GET", "/frame.jpg", {{"Cookie", cookie + token}}, nullptr, 403, ""},
        {"POST", "/mask/clear", {{"Cookie", cookie + token}}, nullptr, 403, ""},
        // The page's shell holds no secret; with a token, the right one.
        {"GET", "/", {}, nullptr, 200, ""},
        {"GET", "/?token=" + token, {}, nullptr, 200, ""},
        {"GET", "/?token=0", {}, nullptr, 403, ""},
        {"GET", "/?code=" + std::string(32, '0'), {}, nullptr, 403, ""},
        // Bodies of the wrong JSON type: named, never the JSON library's words.
        {"POST", "/render", changes, {{"output", 5}}, 400, "output"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"overwrite", "false"}}, 400, "overwrite"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"settings", {1, 2}}}, 400, "settings"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"settings", {{"radius", {{"v", 1}}}}}}, 400, "radius"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"from", 1.5}}, 400, "from"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"frames", true}}, 400, "frames"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"to", {3}}}, 400, "to"},
        // Ranges the command refuses.
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"from", 20}, {"to", 10}}, 400, "to"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"to", 0}, {"from", 1}}, 400, "to"},
        {"POST", "/render", changes, {{"output", "a.mp4"}, {"frames", 3}, {"to", 5}}, 400, "to"},
        {"GET", "/command?token=" + token + "&from=9&to=5", {}, nullptr, 400, "to"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + (c.body.is_null() ? "" : c.body.dump()));
        // Requests go straight to the client and not through get() and post(), which would add the
        // token that several rows leave out.
        const std::string body = c.body.is_null() ? "" : c.body.dump();
        auto r = c.method == "GET" ? client->Get(c.path.c_str(), c.headers)
                                   : client->Post(c.path.c_str(), c.headers, body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        // An Access-Control header would let another site's script read the answer. None may
        // appear on refusals or on successes, so the check runs for each row.
        for (const auto &h : r->headers) EXPECT_EQ(h.first.rfind("Access-Control", 0), std::string::npos) << h.first;
        EXPECT_FALSE(r->has_header("Set-Cookie"));
        EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
        // The token is not repeated in a body, the page at "/" included, so a copy of an answer
        // gives no access.
        EXPECT_EQ(r->body.find(token), std::string::npos);
        if (!c.setting.empty()) {
            EXPECT_EQ(json::parse(r->body, nullptr, false)["setting"], c.setting) << r->body;
        }
    }
    EXPECT_GE(token.size(), 32u);  // 128 bits in hex
}

TEST_F(PreviewTest, TheLauncherFileIsTheUsersAlone) {
    ScratchDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    // getenv's pointer may go stale once the environment changes, so the value is copied to
    // `before` for the restoring at the end. The pointer itself is then just asked whether the
    // variable was set at all.
    const char *was = std::getenv("XDG_RUNTIME_DIR");
    const std::string before = was != nullptr ? was : "";
    for (const bool xdg : {true, false}) {
        SCOPED_TRACE(xdg);
        if (xdg)
            ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        start();
        const std::string path = server->launcher_file();
        EXPECT_EQ(path.find(server->token()), std::string::npos) << "the path goes on a command line";
        // With XDG_RUNTIME_DIR set the file lies in that directory; without it, below the
        // temp_parent that start() gave the server.
        EXPECT_EQ(path.rfind((xdg ? runtime.path() : temp.path()) + "/", 0), 0u) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mode is compared exactly: 0600, so neither the group nor others can read the token
        // inside. The owner is checked on the next line.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::getuid());
        // It sends the browser on with the token where no server sees it.
        const std::string html = read_file(path);
        // The token follows '#'. A browser keeps that part of an address to itself and does not
        // send it with the request, so it stays out of the request line.
        EXPECT_NE(html.find("http://127.0.0.1:" + std::to_string(server->port()) + "/#token=" + server->token()),
                  std::string::npos)
            << html;
        server->stop();
        // stop() has to remove the file, as its token would otherwise lie on disk after the server
        // is gone.
        EXPECT_FALSE(exists(path));
        // Drops the stopped server before the next round changes the environment and starts
        // another.
        server.reset();
    }
    // The environment belongs to the whole test process, so the variable goes back to its former
    // value, or to unset if it was unset.
    if (was != nullptr)
        ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(PreviewTest, TheHostHeaderMustBeTheServers) {
    PreviewConfig config;
    config.listen = {"127.0.0.2"};
    start({}, config);
    const std::string port = std::to_string(server->port());
    struct Case {
        std::string host;
        int status;
    };
    // A foreign name can be made to resolve to the loopback address, and the Host header still
    // carries that name. So host and port must both match one of the server's own; a missing port,
    // another port or a name that merely begins with localhost gets 403, though the token is
    // right.
    const Case cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},  {"[::1]:" + port, 200},
        {"127.0.0.2:" + port, 200}, {"127.0.0.1", 403},          {"127.0.0.1:1", 403},
        {"evil.example:" + port, 403}, {"localhost.evil.example:" + port, 403}, {"", 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        auto r = get("/info", {{"Host", c.host}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
    }
    // The address asked for serves too.
    httplib::Client other("127.0.0.2", server->port());
    auto r = other.Get(with_token("/info").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(PreviewTest, ChangesNeedTheHeaderAndTheirOwnOrigin) {
    start();
    const std::string port = std::to_string(server->port());
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // with_token puts the right token in the address of each request, so the first two rows fail
    // on the header alone. A request without an Origin passes, as a script sends none; one that is
    // present must be this server's, and "null" is not.
    const Case cases[] = {
        {{}, 403},
        {{{"X-Velkaro-Token", "0"}}, 403},
        {{{"X-Velkaro-Token", server->token()}}, 200},
        {{{"X-Velkaro-Token", server->token()}, {"Origin", "http://127.0.0.1:" + port}}, 200},
        {{{"X-Velkaro-Token", server->token()}, {"Origin", "http://localhost:" + port}}, 200},
        {{{"X-Velkaro-Token", server->token()}, {"Origin", "http://evil.example"}}, 403},
        {{{"X-Velkaro-Token", server->token()}, {"Origin", "null"}}, 403},
        {{{"X-Velkaro-Token", server->token()}, {"Origin", "http://127.0.0.1:1"}}, 403},
    };
    for (const Case &c : cases) {
        auto r = client->Post(with_token("/mask/clear").c_str(), c.headers, "", "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // DELETE goes through the same checks as POST. No render is running here, and cancelling
        // nothing still answers 200.
        auto d = client->Delete(with_token("/render").c_str(), c.headers);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, c.status);
    }
}

// The status line of a request sent by hand: its headers, and a body
// announced but never sent.
std::string status_of_raw(int port, const std::string &head) {
    // A bare socket, because an HTTP client would go on to send the body. The answer must come
    // although the announced bytes do not.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return "no connection";
    // A server that never answers ends the wait at the limit.
    const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kWaitLimit).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[512];
    // Reads until the first line is whole. The end of the connection, an error or the receive
    // timeout stops the loop too, and the caller then gets what has arrived, possibly "".
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (got.find("\r\n") != std::string::npos) break;
    }
    ::close(fd);
    return got.substr(0, got.find("\r\n"));
}

// A connection to the server, or -1.
int connect_to(int port) {
    // Closed on exec, so a process this test program starts does not inherit the connection and
    // hold it open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection (without a wait).
bool closed_by_server(int fd) {
    // recv gives 0 after an orderly close, EAGAIN while the connection is open and silent, and
    // another error, such as a reset, once it is gone. A byte that has arrived counts as open and
    // is consumed.
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(PreviewTest, HeadersSentSlowlyAreCutOff) {
    // One byte every 250 ms keeps a connection from ever being idle; its
    // headers must still be whole within the deadline (2 s).
    start();
    const int fd = connect_to(server->port());
    ASSERT_GE(fd, 0);
    // The head stops inside the value of X-Slow, without the blank line that ends the headers. The
    // bytes sent below just lengthen that value, so the request does not become complete.
    const std::string head = "GET /info?token=" + server->token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(server->port()) + "\r\nX-Slow: ";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    bool cut = false;
    // 40 steps of 250 ms leave five times the deadline of 2 s, which allows for a slow machine and
    // still ends.
    for (int i = 0; i < 40 && !cut; ++i) {  // 10 s of it at most
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // Either sign will do: the close seen on reading, or a send that fails. MSG_NOSIGNAL turns
        // a send into a closed connection into an error, where SIGPIPE would end the test program.
        cut = closed_by_server(fd) || ::send(fd, "x", 1, MSG_NOSIGNAL) != 1;
    }
    EXPECT_TRUE(cut) << "a connection sending its headers a byte at a time was kept";
    ::close(fd);
}

TEST_F(PreviewTest, ManyIncompleteConnectionsDoNotLockTheUserOut) {
    start();
    std::vector<int> slow;
    // Cut off inside a header name, so the server has nothing it could answer yet on these
    // connections.
    const std::string part = "GET /info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\nX-";
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_to(server->port());
        // Some of the 200 may be turned away. The assertion below asks for more than 100 held
        // open, without which the test would not put the server under the load it is about.
        if (fd < 0) continue;
        ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    ASSERT_GT(slow.size(), 100u);
    // The user's request is answered while they wait (a guard of 10 s: with
    // every thread of the server on one of them, it would take minutes).
    httplib::Client user("127.0.0.1", server->port());
    user.set_connection_timeout(10, 0);
    user.set_read_timeout(10, 0);
    auto r = user.Get(with_token("/info").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Closed after the answer has come: closing earlier would free the server and prove nothing.
    for (int fd : slow) ::close(fd);
}

TEST_F(PreviewTest, BodiesPastTheCapGet413BeforeTheyAreRead) {
    start();
    struct Case {
        std::string path;
        size_t length;
        std::string status;
    };
    // One byte over each path's own limit. In the last row the address has a wrong token and the
    // header the right one, and the refusal for the token must come before the one for the size.
    const Case cases[] = {
        {"/mask", kPreviewMaskBodyMax + 1, "HTTP/1.1 413 Payload Too Large"},
        {"/seq", kPreviewSeqBodyMax + 1, "HTTP/1.1 413 Payload Too Large"},
        {"/render", kPreviewJsonBodyMax + 1, "HTTP/1.1 413 Payload Too Large"},
        // Without the token nothing is read at all.
        {"/mask?token=0", kPreviewMaskBodyMax + 1, "HTTP/1.1 403 Forbidden"},
    };
    for (const Case &c : cases) {
        // A path with a query of its own is left alone, which keeps the wrong token of the last
        // case in place.
        const std::string path = c.path.find('?') == std::string::npos ? with_token(c.path) : c.path;
        const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                                 "\r\nX-Velkaro-Token: " + server->token() + "\r\nContent-Length: " +
                                 std::to_string(c.length) + "\r\n\r\n";
        // The body is not sent, so a server that waited for it before judging the length would not
        // give this status line.
        EXPECT_EQ(status_of_raw(server->port(), head), c.status) << c.path;
    }
    // Right at the cap a sequence is taken.
    auto r = post("/seq", std::string(kPreviewSeqBodyMax - 6, ' ') + "0,500\n", "text/csv");
    ASSERT_TRUE(r);
    // "0,500\n" has 6 characters, so cap - 6 spaces and this line make a body of exactly the cap.
    // Together with the refusal at cap + 1 this fixes the limit as inclusive.
    EXPECT_EQ(r->status, 200);
}

// --- side files ------------------------------------------------------------

// The page's state is kept as a settings file: the command renders from it
// the frame the page showed, with the mask uploaded; a bad value is refused
// by name and the kept state stays as it was.
TEST_F(PreviewTest, TheKeptStateIsASettingsFileTheCommandRenders) {
    start();
    // Before the page has posted anything the state is null, which sets "nothing kept yet" apart
    // from kept settings that happen to be the defaults.
    EXPECT_TRUE(get_json("/state")["state"].is_null());
    const Bmp good = mask_bmp(32, 32, [](int x, int y) { return (x / 4 + y / 4) % 2 ? kLight : kDark; });
    ASSERT_EQ(post("/mask?name=checker.bmp", good.bytes())->status, 200);
    // The settings come in the three forms the page may send: a number, a boolean and digits in a
    // string. The "preview" part is the page's own and must come back unchanged.
    const json body = {{"settings", {{"radius", 1200}, {"ring", true}, {"cut", "40"}}},
                       {"preview", {{"output", "kept.mp4"}, {"from", 2}, {"view", "both"}}}};
    auto r = post("/state", body.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    json kept = get_json("/state");
    const std::string file = kept["file"];
    EXPECT_EQ(kept["state"]["radius"], 1200);
    EXPECT_EQ(kept["state"]["ring"], true);
    EXPECT_EQ(kept["state"]["preview"], body["preview"]);
    EXPECT_TRUE(kept["state"].contains("mask"));
    // The command gets nothing but the file, and the mask has to be found through it as well. The
    // frame on the right has the uploaded mask from the server's state and the same three settings
    // from its query.
    EXPECT_TRUE(rendered(3, {"--settings", file}) == frame("n=3&radius=1200&ring=1&cut=40"));

    const json bad = {{"settings", {{"radius", 5000}}}};
    r = post("/state", bad.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["setting"], "radius");
    // 5000 passes the radius limit of 3000. A refused state must leave the one before it readable,
    // so 1200 is still there.
    EXPECT_EQ(get_json("/state")["state"]["radius"], 1200);
}

TEST_F(PreviewTest, MaskUploadAndClear) {
    start();
    const std::string plain = frame("n=3");
    // Squares of 4 pixels, light and dark in turn: at (5, 0) the sum is 1 + 0, so light, and at
    // (5, 5) it is 1 + 1, so dark.
    const Bmp good = mask_bmp(32, 32, [](int x, int y) { return (x / 4 + y / 4) % 2 ? kLight : kDark; });
    auto r = post("/mask?name=checker.bmp", good.bytes());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json j = json::parse(r->body);
    EXPECT_EQ(j["ok"], true);
    const std::string masked = frame("n=3");
    EXPECT_FALSE(masked == plain);
    // The command line names the mask, and renders the same frame.
    json cmd = get_json("/command");
    std::vector<std::string> argv = cmd["argv"];
    // The path is the word after the flag. The argv form is used because its words need no
    // unquoting, unlike the one-line command.
    auto at = std::find(argv.begin(), argv.end(), "--mask");
    ASSERT_NE(at, argv.end());
    EXPECT_TRUE(rendered(3, {"--mask", *(at + 1)}) == masked);

    // A file the plug-in refuses: its message and the command's line; no
    // mask after it, as in the plug-in.
    Bmp bad = good;
    // The same picture with a header that claims 8 bits a pixel, which the plug-in does not take
    // as a mask.
    bad.bits = 8;
    r = post("/mask?name=bad.bmp", bad.bytes());
    ASSERT_TRUE(r);
    j = json::parse(r->body);
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(j["message"].get<std::string>().empty());
    {
        const std::string bytes = bad.bytes();
        // Judging the same bytes under the same name as the upload must give the text of "line",
        // as the page is to show the reason the command would give.
        const MaskVerdict v = judge_mask(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                                         bytes.size(), "bad.bmp");
        ASSERT_TRUE(v.refused);
        EXPECT_EQ(j["line"], v.reason) << "the command's own words on the file";
    }
    EXPECT_TRUE(frame("n=3") == plain);
    EXPECT_EQ(get_json("/command")["command"].get<std::string>().find("--mask"), std::string::npos);

    r = post("/mask", good.bytes());
    ASSERT_TRUE(r);
    // This upload has no name in its query, and the mask must work all the same. It also shows
    // that a refused file does not block the next good one.
    EXPECT_TRUE(frame("n=3") == masked);
    r = post("/mask/clear", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["ok"], true);
    EXPECT_TRUE(frame("n=3") == plain);
    EXPECT_EQ(get_json("/command")["command"].get<std::string>().find("--mask"), std::string::npos);
}

TEST_F(PreviewTest, SequenceUploadAndTheEighthBox) {
    start();
    const std::string plain = frame("n=2");
    // Gives frames 0 to 3 a radius of 2500 in place of the default 1000, so frame 2 must change
    // visibly. The render at the end reads the same file through --seq.
    auto r = post("/seq?name=r.csv", "0,2500\n1,2500\n2,2500\n3,2500\n", "text/csv");
    ASSERT_TRUE(r);
    ASSERT_EQ(json::parse(r->body)["ok"], true);
    const std::string with_seq = frame("n=2");
    EXPECT_FALSE(with_seq == plain);
    // seq=0 switches the eighth box off for this request. The sequence stays loaded, as the
    // command asked for next still names it.
    EXPECT_TRUE(frame("n=2&seq=0") == plain);
    const std::string used = get_json("/command")["command"];
    EXPECT_NE(used.find("--seq"), std::string::npos);
    // Loaded but unused: left out, which renders the same frames.
    const std::string unused = get_json("/command?seq=0")["command"];
    EXPECT_EQ(unused.find("--seq"), std::string::npos);
    json cmd = get_json("/command");
    std::vector<std::string> argv = cmd["argv"];
    auto at = std::find(argv.begin(), argv.end(), "--seq");
    ASSERT_NE(at, argv.end());
    EXPECT_TRUE(rendered(2, {"--seq", *(at + 1)}) == with_seq);
}

TEST_F(PreviewTest, TheLoadersWarningsReachThePage) {
    start();
    const std::string whole = mask_bmp(32, 32, [](int x, int) { return x < 16 ? kLight : kDark; }).bytes();
    struct Case {
        std::string path, body, warning;
    };
    // A warning is not a refusal: these files load, "ok" is true and the text comes beside it.
    // Rows of 32 pixels at 3 bytes are 96 bytes and need no padding, so cutting 16 * 32 * 3 = 1536
    // bytes leaves 16 whole rows of 32.
    const Case cases[] = {
        {"/seq?name=empty.csv", "",
         "the radius sequence empty.csv has no line with a frame number and a radius"},
        {"/seq?name=words.csv", "frame,radius\nnone here\n",
         "the radius sequence words.csv has no line with a frame number and a radius"},
        // Half of the rows' bytes: the header and 16 of 32 rows.
        {"/mask?name=cut.bmp", whole.substr(0, whole.size() - 16 * 32 * 3), "cut.bmp is cut short: 16 of 32 rows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto r = post(c.path, c.body);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const json j = json::parse(r->body);
        EXPECT_EQ(j["ok"], true);
        ASSERT_TRUE(j["warning"].is_string()) << r->body;
        // Compared as a beginning, so the loader may add more to the sentence.
        EXPECT_EQ(j["warning"].get<std::string>().rfind(c.warning, 0), 0u) << j["warning"];
    }
    // A whole file has nothing to warn of.
    auto r = post("/mask?name=whole.bmp", whole);
    ASSERT_TRUE(r);
    // The key is absent for a whole file, not present and empty, so the page can test for it
    // alone.
    EXPECT_FALSE(json::parse(r->body).contains("warning")) << r->body;
}

TEST_F(PreviewTest, EveryCommandLineShownStillRunsAfterItsSideFilesChange) {
    // A render (or a copied command line) reads the side files it names
    // when it gets to them: replacing or clearing them on the page must not
    // take them away.
    start();
    // One mask splits left and right, the other top and bottom, so a frame made with the wrong one
    // cannot look like the right one.
    const Bmp first = mask_bmp(32, 32, [](int x, int) { return x < 16 ? kLight : kDark; });
    const Bmp second = mask_bmp(32, 32, [](int, int y) { return y < 16 ? kLight : kDark; });
    // The path after a flag in the current command line, or "" without the flag. An empty result
    // would make the renders below meaningless, so both paths are checked before they are used.
    auto side_file = [&](const std::string &flag) {
        std::vector<std::string> argv = get_json("/command")["argv"];
        auto at = std::find(argv.begin(), argv.end(), flag);
        return at == argv.end() ? std::string() : *(at + 1);
    };
    ASSERT_TRUE(post("/mask", first.bytes()));
    const std::string first_path = side_file("--mask");
    const std::string first_frame = frame("n=4");
    ASSERT_TRUE(post("/seq", "0,2500\n"));
    const std::string seq_path = side_file("--seq");
    const std::string with_seq = frame("n=4");
    // Replaces both files and then clears the mask. If an upload wrote over the file of the one
    // before, the two renders below would use the new contents, and a clear that deleted files
    // would make them fail.
    ASSERT_TRUE(post("/mask", second.bytes()));
    ASSERT_TRUE(post("/seq", "0,500\n"));
    ASSERT_TRUE(post("/mask/clear", ""));
    ASSERT_FALSE(first_path.empty());
    ASSERT_FALSE(seq_path.empty());
    EXPECT_TRUE(rendered(4, {"--mask", first_path}) == first_frame);
    // with_seq was taken while the first mask and the radius of 2500 were both in force, so the
    // command needs both old paths to give that picture again.
    EXPECT_TRUE(rendered(4, {"--mask", first_path, "--seq", seq_path}) == with_seq);
}

TEST_F(PreviewTest, SideFilesOfTheCommandLineAreTheStartingOnes) {
    const Bmp good = mask_bmp(16, 16, [](int x, int) { return x < 8 ? kLight : kDark; });
    const std::string mask = dir.write("m.bmp", good.bytes());
    start({"--mask", mask});
    EXPECT_TRUE(frame("n=6&ccw=1") == rendered(6, {"--mask", mask, "--ccw"}));
    // The command names the user's own file, which also works after the preview and its temporary
    // files are gone.
    EXPECT_NE(get_json("/command")["command"].get<std::string>().find(mask), std::string::npos);
}

// --- the command line and the render -----------------------------------------

TEST_F(PreviewTest, TheCommandLineRendersWhatIsShown) {
    start({"--speed", "300"});
    json cmd = get_json("/command?radius=1700&blend=1&output=" + dir.file("cmd.png"));
    const std::string line = cmd["command"];
    EXPECT_EQ(line.rfind("velkaro render " + clip + " -o " + dir.file("cmd.png"), 0), 0u) << line;
    std::vector<std::string> argv = cmd["argv"];
    // The first word is the program's name, which run_cli supplies itself; left in, it would be
    // taken as an argument.
    argv.erase(argv.begin());
    // Narrows the shown command to frame 11, so its output is a single PNG that can be held
    // against the served one. The range flags are simply added, since the query asked for no
    // range.
    argv.insert(argv.end(), {"--from", "11", "--frames", "1", "--quiet"});
    const CliRun run = run_cli(argv, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    int w = 0, h = 0;
    EXPECT_TRUE(rgb_of(dir.file("cmd.png"), &w, &h) == frame("n=11&radius=1700&blend=1"));
}

TEST_F(PreviewTest, TheCommandLineCarriesTheMarkedRange) {
    start();
    const std::string out = dir.file("range.y4m");
    json cmd = get_json("/command?from=5&to=9&output=" + out);
    std::vector<std::string> argv = cmd["argv"];
    const std::string line = cmd["command"];
    EXPECT_NE(line.find("--from 5 --to 9"), std::string::npos) << line;
    argv.erase(argv.begin());
    argv.push_back("--quiet");
    const CliRun run = run_cli(argv, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    int w = 0, h = 0;
    // Both ends are included: 5, 6, 7, 8 and 9 make five frames.
    EXPECT_EQ(decode_rgb(out, &w, &h).size(), 5u);
    // Backward, it is refused as the command refuses it.
    auto r = get("/command?from=9&to=5");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    const json j = json::parse(r->body);
    EXPECT_EQ(j["setting"], "to");
    EXPECT_EQ(j["error"], "to 5 comes before from 9");
    // The ranges came in queries and are not kept: a plain /command afterwards has none.
    EXPECT_EQ(get_json("/command")["command"].get<std::string>().find("--from"), std::string::npos);
}

TEST_F(PreviewTest, RenderRunsTheCommandWithTheSettings) {
    start({"--radius", "1800"});
    // The render gets the server's --radius 1800 as well as these settings, so the reference run
    // below needs all three flags.
    const json body = {{"output", "part.y4m"}, {"from", 5}, {"frames", 8}, {"settings", {{"ccw", 1}, {"cut", 60}}}};
    auto r = post("/render", body.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    json end = wait_render_end();
    ASSERT_EQ(end["state"], "done") << end.dump();
    // The count is of frames written, not of positions in the clip: the range starts at 5, and 8
    // frames end at 8.
    EXPECT_EQ(end["progress"]["frame"], 8);
    // A relative name is taken in the input's folder.
    const std::string out = dir.file("part.y4m");
    EXPECT_EQ(end["output"], out);
    const std::string want = dir.file("want.y4m");
    const CliRun run = run_cli({"render", clip, "-o", want, "--from", "5", "--frames", "8", "--radius", "1800", "--ccw",
                                "--cut", "60", "--plugin", plugin_path(), "--quiet"},
                               dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The files are compared byte for byte, headers included, which is stricter than comparing
    // pixels and shows that the format was chosen alike.
    EXPECT_TRUE(read_file(out) == read_file(want));

    // An existing file is replaced only when asked: refused naming the
    // page's box (not the command's --overwrite), the file left as it was.
    r = post("/render", body.dump(), "application/json");
    ASSERT_TRUE(r);
    // 409 and not 400: the request is well formed, and the same one with overwrite set goes
    // through below.
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(json::parse(r->body)["error"], out + " exists already (tick \"replace an existing file\" to replace it)");
    EXPECT_TRUE(read_file(out) == read_file(want));
    json again = body;
    again["overwrite"] = true;
    r = post("/render", again.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(wait_render_end()["state"], "done");
    // The finished render's file, for the page's link to it.
    auto opened = get("/render/output");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);
    // This path takes no file name and gives back the finished render's own file, so the check is
    // that its bytes are the ones on disk.
    EXPECT_TRUE(opened->body == read_file(out));
}

TEST_F(PreviewTest, RenderRefusesBadRequests) {
    start();
    struct Case {
        json body;
        std::string setting;
    };
    // Each row breaks one thing: no output name, a radius below 1, the first frame past the clip
    // (40), a range of no frames, and a setting that does not exist. A single fault leaves no
    // doubt which name is expected.
    const Case cases[] = {
        {{{"output", ""}}, "output"},
        {{{"output", "a.mp4"}, {"settings", {{"radius", 0}}}}, "radius"},
        {{{"output", "a.mp4"}, {"from", 40}}, "from"},
        {{{"output", "a.mp4"}, {"frames", 0}}, "frames"},
        {{{"output", "a.mp4"}, {"settings", {{"nope", 1}}}}, "nope"},
    };
    for (const Case &c : cases) {
        auto r = post("/render", c.body.dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.body.dump();
        EXPECT_EQ(json::parse(r->body)["setting"], c.setting);
    }
    auto r = post("/render", "not json", "application/json");
    ASSERT_TRUE(r);
    // A body that cannot be parsed has no setting to name, so the status is all that is checked.
    EXPECT_EQ(r->status, 400);
}

// A stand-in for the command that reports a frame and then waits to be
// stopped, so that "running" lasts as long as the test needs.
std::string waiting_command(const ScratchDir &dir) {
    // The order in the script matters. The process number is written before the progress line, so
    // a test that has seen progress can read the .pid file. exec then turns the shell into sleep
    // under the same number, so a signal to that number reaches the process that is waiting, with
    // no child left behind it.
    const std::string path = dir.write("waiting-render.sh",
                                       "#!/bin/sh\n"
                                       "echo $$ > \"$0.pid\"\n"
                                       "echo '{\"frame\":3,\"total\":40,\"fps\":12.5,\"elapsed\":0.24}' >&2\n"
                                       "exec sleep 600\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST_F(PreviewTest, OneRenderAtATimeAndCancel) {
    PreviewConfig config;
    config.command = waiting_command(dir);
    start({}, config);
    const json body = {{"output", "x.mp4"}};
    auto r = post("/render", body.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202);
    // Waiting for progress shows that the script is running and its output was read, so the second
    // request meets a live render and not one about to start.
    json state = wait_progress();
    EXPECT_EQ(state["state"], "running");
    EXPECT_EQ(state["progress"]["frame"], 3);
    EXPECT_EQ(state["progress"]["total"], 40);
    r = post("/render", body.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    auto d = client->Delete(with_token("/render").c_str(), changing());
    ASSERT_TRUE(d);
    // The answer to the DELETE already carries the final state, so the page need not ask again to
    // learn that the render has stopped.
    EXPECT_EQ(json::parse(d->body)["state"], "cancelled");
    r = post("/render", body.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202);  // a new one may start
    wait_progress();
    // Stopping the preview stops the render it started.
    const pid_t pid = std::stoi(read_file(config.command + ".pid"));
    // Signal 0 sends nothing and just asks whether the process exists. It must be there now, or
    // the check after stop() would prove nothing.
    ASSERT_EQ(::kill(pid, 0), 0);
    server->stop();
    // A child that has ended but has not been waited for would still answer signal 0, so this asks
    // stop() both to end the render and to reap it.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PreviewTest, TwoRendersNeverBothStart) {
    // Each round: a render cancelled (its watcher not yet waited for), then
    // requests on connections of their own, all at once, to start the next:
    // one starts, the rest hear that it runs.  As many connections as the
    // server has threads, with the test's own.
    PreviewConfig config;
    config.command = waiting_command(dir);
    start({}, config);
    const std::string body = json{{"output", "x.mp4"}}.dump();
    std::vector<std::unique_ptr<httplib::Client>> clients;
    // One connection fewer than the server has threads, as the fixture's own client takes the
    // remaining one. With more, some requests would queue for a thread and not arrive together.
    for (int i = 0; i + 1 < kPreviewThreads; ++i) {
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server->port()));
        clients.back()->set_read_timeout(60, 0);
        clients.back()->set_keep_alive(true);
        clients.back()->set_tcp_nodelay(true);
        // A first request opens the connection and keep-alive holds it, so the race below does not
        // begin with connection set-up, which would spread the requests out.
        ASSERT_TRUE(clients.back()->Get(with_token("/render").c_str()));  // connected, kept alive
    }
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Cancels the winner of the round before. In the first round nothing runs yet, and the
        // request has to be answered as well.
        auto d = client->Delete(with_token("/render").c_str(), changing());
        ASSERT_TRUE(d);
        // Each thread writes its own element and the vector is read after the joins, so no lock is
        // needed.
        std::vector<int> statuses(clients.size(), 0);
        std::atomic<size_t> ready{0};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < clients.size(); ++i)
            threads.emplace_back([&, i] {
                // A starting line: each thread reports in and spins until all have, so the posts
                // leave as close together as the scheduler allows.
                ++ready;
                while (ready < clients.size()) std::this_thread::yield();
                auto r = clients[i]->Post(with_token("/render").c_str(), changing(), body, "application/json");
                statuses[i] = r ? r->status : -1;
            });
        for (auto &t : threads) t.join();
        std::string all;
        for (int st : statuses) all += std::to_string(st) + " ";
        SCOPED_TRACE(all);
        // Two renders started would give two 202s, and none started would give no 202 at all. A
        // request without an answer is -1 and breaks the second count.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 202), 1);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), static_cast<long>(statuses.size()) - 1);
    }
}

// --- the filter's queue ------------------------------------------------------

TEST_F(PreviewTest, ConcurrentRequestsGetTheirOwnFrames) {
    start();
    std::vector<std::string> want;
    // Frames 0, 7, 14 and 21 with the radii 500, 900, 1300 and 1700, fetched one after another
    // first. Number and radius both differ, so a mix-up of either between requests shows.
    for (int i = 0; i < 4; ++i) want.push_back(frame("n=" + std::to_string(i * 7) + "&radius=" + std::to_string(500 + i * 400)));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // 16 threads with 3 requests each. Thread t asks for pictures t, t + 1 and t + 2 modulo 4, so
    // neighbouring threads want different frames at the same time.
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", server->port());
            c.set_read_timeout(60, 0);
            for (int k = 0; k < 3; ++k) {
                const int i = (t + k) % 4;
                auto r = c.Get(with_token("/frame.png?n=" + std::to_string(i * 7) + "&radius=" + std::to_string(500 + i * 400)).c_str());
                if (!r || r->status != 200) {
                    ++wrong;
                    continue;
                }
                // Writes under a name made of thread and round. pixels_of would use the fixture's
                // counter, which the threads would share without a lock.
                const std::string p = dir.write("c" + std::to_string(t) + "-" + std::to_string(k) + ".png", r->body);
                int w = 0, h = 0;
                if (rgb_of(p, &w, &h) != want[static_cast<size_t>(i)]) ++wrong;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(PreviewTest, ARequestThatWaitedTooLongGets503) {
    start();
    // While the filter is held, requests that need it pile up in the queue, whatever the speed of
    // the machine.
    server->hold_filter();
    std::vector<int> statuses(3, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", server->port());
            c.set_read_timeout(60, 0);
            auto r = c.Get(with_token(i == 0 ? "/frame.jpg?n=1" : i == 1 ? "/sheet.png" : "/source.png").c_str());
            statuses[i] = r ? r->status : -1;
        });
    // The waits may be ended just when all three requests have joined the queue: one that came
    // later would wait for the held filter and not get its 503.
    EXPECT_TRUE(wait_for([&] { return server->filter_waiting() >= statuses.size(); }));
    // Ends the waits at once, so the test need not sit through the server's real limit.
    server->expire_filter_waits();
    for (auto &t : threads) t.join();
    for (int s : statuses) EXPECT_EQ(s, 503);
    // Released after the requests have ended, so none of them could have been served by chance.
    // The request below then shows that the queue works again after the timeouts.
    server->release_filter();
    auto r = get("/frame.jpg?n=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// --- the command itself ----------------------------------------------------

struct Child {
    // -1 stands for a child that did not start. err is the reading end of its standard error,
    // which the test closes itself.
    pid_t pid = -1;
    int err = -1;
};

Child spawn_preview(const std::vector<std::string> &words, const std::vector<std::string> &env_extra) {
    // Needs VELKARO_CLI to name the command; unlike start(), there is nothing here to fall back
    // on.
    const char *cli = std::getenv("VELKARO_CLI");
    std::vector<std::string> args = {cli, "preview"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        // Compares names with their '=' included, so PATH= replaces PATH but not PATHEXT. The old
        // entry is left out because with two of the same name it would be open which one the child
        // reads.
        bool replaced = false;
        for (const std::string &x : env_extra)
            if (s.substr(0, s.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
        if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    // posix_spawn finds the end of both lists by a null pointer, so each gets one after the last
    // string.
    envp.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard error becomes the pipe's writing end, and the reading end is closed in
    // the child, as it belongs to the test.
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    Child c;
    if (posix_spawn(&c.pid, cli, &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    // The parent has just closed its copy of the writing end. With that open, read_line would not
    // see the end of the stream when the child ends and would wait out its limit.
    c.err = p[0];
    return c;
}

// A line from the child's standard error; what came before the limit when
// it passed first.
std::string read_line(int fd) {
    // Reads a byte at a time so that nothing after the newline is taken: a second call on the same
    // descriptor gets the next line, which the test of the warning depends on.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
        // The time left is worked out again for each byte, so the limit holds for the line as a
        // whole and slow output cannot extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
        char ch;
        if (::read(fd, &ch, 1) != 1 || ch == '\n') return line;
        line += ch;
    }
}

// The child's end, as waitpid's status; killed (SIGKILL) when it did not
// end within the limit, and false then.
bool wait_child(pid_t pid, int *status) {
    bool ended = false;
    // waitpid with WNOHANG gives 0 while the child runs and its pid once, when it is reaped. The
    // outcome is kept in `ended` because asking again afterwards would find no such child.
    wait_for([&] {
        ended = ::waitpid(pid, status, WNOHANG) == pid;
        return ended;
    });
    if (ended) return true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, status, 0);
    return false;
}

TEST_F(PreviewTest, TheCommandPrintsItsAddressAndStopsOnSignals) {
    ScratchDir tmp;
    const std::string opened = dir.file("opened.txt");
    // A stand-in for the browser opener: writes down what it was given.
    const std::string opener = dir.write("xdg-open", "#!/bin/sh\necho \"$@\" > " + opened + "\n");
    ::chmod(opener.c_str(), 0755);
    struct Case {
        int sig, status;
    };
    // A process ended by a signal is reported by shells as 128 plus its number, and the command
    // uses the same codes for its orderly exit: 128 + 2 = 130, 128 + 15 = 143, 128 + 1 = 129.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.sig);
        std::remove(opened.c_str());
        // The browser is opened in the SIGINT round; the other two pass --no-open and must leave
        // no file from the opener.
        const bool open = c.sig == SIGINT;
        std::vector<std::string> words = {clip, "--plugin", plugin_path()};
        if (!open) words.push_back("--no-open");
        // The scratch directory comes first in PATH, so its xdg-open is found before a real one,
        // and DISPLAY is set so that there is a display to open on. TMPDIR points at an empty
        // directory, where whatever the command leaves can be counted.
        Child child = spawn_preview(words, {"TMPDIR=" + tmp.path(), "DISPLAY=:77",
                                            "PATH=" + dir.path() + ":" + std::string(std::getenv("PATH"))});
        ASSERT_GT(child.pid, 0);
        const std::string line = read_line(child.err);
        std::smatch m;
        // The whole line must match, as scripts read it. The groups are the port and the token of
        // at least 32 hex digits.
        ASSERT_TRUE(std::regex_match(line, m, std::regex("velkaro: preview at http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32,})")))
            << line;
        const int port = std::stoi(m[1]);
        httplib::Client c2("127.0.0.1", port);
        auto r = c2.Get(("/info?token=" + m[2].str()).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // Something is made: a staged picture, an uploaded mask.
        auto up = c2.Post(("/seq?token=" + m[2].str()).c_str(), {{"X-Velkaro-Token", m[2].str()}}, "0,100\n", "text/csv");
        ASSERT_TRUE(up);
        // There must be something to clean up now, or the empty directory at the end would prove
        // nothing.
        EXPECT_FALSE(tmp.names().empty());
        if (open) {
            // On the opener's command line, which every user can read: the
            // path of a file that only this user can, never the token.
            std::string given;
            // The shell creates the file before echo fills it, so existing is not enough and the
            // wait goes on until there is text.
            EXPECT_TRUE(wait_for([&] { return exists(opened) && !(given = read_file(opened)).empty(); }));
            while (!given.empty() && given.back() == '\n') given.pop_back();
            EXPECT_EQ(given.find(m[2].str()), std::string::npos);
            struct stat st {};
            ASSERT_EQ(::stat(given.c_str(), &st), 0) << given;
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_NE(read_file(given).find("/#token=" + m[2].str()), std::string::npos);
        } else {
            EXPECT_FALSE(exists(opened));
        }
        ::kill(child.pid, c.sig);
        int status = 0;
        ASSERT_TRUE(wait_child(child.pid, &status));
        ::close(child.err);
        // The command has to catch the signal and leave by itself; one killed by the signal would
        // have left its temporary files.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_TRUE(tmp.names().empty());
    }
}

// The children of `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            // atoi gives 0 for entries that are not numbers, such as "self", and those are
            // skipped.
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
            // The command's name stands in parentheses and may hold spaces or a ')' itself, so the
            // fields are counted from the last ')'. Text without parentheses, as for a process
            // that ended since the listing, is passed over.
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            int ppid = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
                out.push_back(pid);
        }
        closedir(d);
    }
    return out;
}

// Ended: gone, or a zombie that nobody has reaped.
bool process_ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // The state follows the name as a single letter. A zombie counts as ended: it runs no code and
    // just waits for its parent to collect it.
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// Whatever a failed check leaves running is killed.
struct KillAtEnd {
    // Tests add processes as they learn of them. The destructor also runs when a failed ASSERT
    // returns early, which is when something is likely to be left.
    std::vector<pid_t> pids;
    ~KillAtEnd() {
        // The test for p > 0 matters: kill with -1, the value of a child that did not start, would
        // signal each process the user may signal.
        for (pid_t p : pids)
            if (p > 0 && !process_ended(p)) {
                ::kill(p, SIGCONT);
                ::kill(p, SIGKILL);
            }
    }
};

TEST_F(PreviewTest, AKilledPreviewLeavesNothingRunningOrBehind) {
    ScratchDir tmp;
    // The test card: long enough a render to be stopped on its way.
    Child first = spawn_preview({"--plugin", plugin_path(), "--no-open"}, {"TMPDIR=" + tmp.path()});
    ASSERT_GT(first.pid, 0);
    KillAtEnd guard{{first.pid}};
    std::smatch m;
    const std::string line = read_line(first.err);
    ASSERT_TRUE(std::regex_search(line, m, std::regex(":([0-9]+)/\\?token=([0-9a-f]+)"))) << line;
    httplib::Client c("127.0.0.1", std::stoi(m[1]));
    c.set_read_timeout(60, 0);
    const std::string token = m[2];
    auto r = c.Post(("/render?token=" + token).c_str(), {{"X-Velkaro-Token", token}},
                    json{{"output", dir.file("killed.mp4")}}.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;
    std::vector<pid_t> render;
    // The 202 may arrive before the child shows in /proc, so its appearance is waited for. The
    // preview has no other child here, as --no-open keeps the opener away, so the first one found
    // is the render.
    ASSERT_TRUE(wait_for([&] { return !(render = children_of(first.pid)).empty(); }));
    guard.pids.push_back(render[0]);
    // Held where it is, so that it cannot end by itself first.
    ::kill(render[0], SIGSTOP);
    // It holds none of the server's sockets (which would keep its port and
    // its users' connections open after it).
    const std::string fds = "/proc/" + std::to_string(render[0]) + "/fd";
    // Sockets show up in /proc as links of the form socket:[number]. The descriptors 0 to 2 and
    // the files the render opens for itself are of no concern here.
    if (DIR *d = opendir(fds.c_str())) {
        while (dirent *e = readdir(d)) {
            char target[256] = {0};
            // readlink does not end its text with a zero. The buffer starts zeroed and one byte of
            // it is kept back, so the text is ended even when it is cut.
            if (::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0) {
                EXPECT_NE(std::string(target).rfind("socket:", 0), 0u) << e->d_name << " " << target;
            }
        }
        closedir(d);
    }
    // The killed preview's leavings: exactly one entry in the temporary directory. The list is
    // kept to recognise that entry later.
    const std::vector<std::string> left = tmp.names();
    EXPECT_EQ(left.size(), 1u);
    ::kill(first.pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so the preview had no chance to stop its render or to clean up.
    // What follows must come from the render itself and from the next preview.
    ASSERT_TRUE(wait_child(first.pid, &status));
    ::close(first.err);
    ::kill(render[0], SIGCONT);
    // Continued with its parent gone, the render must notice that and end. It is no child of the
    // test, so its state is read from /proc and not by waitpid.
    EXPECT_TRUE(wait_for([&] { return process_ended(render[0]); })) << "the render outlived its preview";
    if (!process_ended(render[0])) ::kill(render[0], SIGKILL);
    // The unfinished output, or a partial file whose name begins the same way, must be gone too.
    for (const std::string &n : dir.names()) EXPECT_EQ(n.rfind("killed", 0), std::string::npos) << n;

    // A render whose starter has ended already (its parent is another by
    // then) does not begin.
    const CliRun orphan = run_cli({"render", "-o", dir.file("orphan.mp4"), "--frames", "2", "--parent-pid", "1",
                                   "--plugin", plugin_path()},
                                  dir);
    // The render is told that process 1 started it, which is not its real parent here, the same
    // sign as a starter that ended before the render began to look.
    EXPECT_EQ(orphan.exit_code, 1);
    EXPECT_NE(orphan.err.find("the program that started this render (process 1) has ended"), std::string::npos)
        << orphan.err;
    EXPECT_FALSE(exists(dir.file("orphan.mp4")));

    // The next preview removes what the killed one left.
    EXPECT_EQ(tmp.names(), left);
    Child next = spawn_preview({"--plugin", plugin_path(), "--no-open"}, {"TMPDIR=" + tmp.path()});
    ASSERT_GT(next.pid, 0);
    guard.pids.push_back(next.pid);
    EXPECT_NE(read_line(next.err).find("velkaro: preview at"), std::string::npos);
    // Still one entry: the new preview has made its own and removed the old one. The loop checks
    // that the name is another, since a count of one would also fit an old entry left in place.
    const std::vector<std::string> now = tmp.names();
    EXPECT_EQ(now.size(), 1u);
    for (const std::string &n : now) EXPECT_NE(n, left.empty() ? "" : left[0]);
    ::kill(next.pid, SIGTERM);
    EXPECT_TRUE(wait_child(next.pid, &status));
    ::close(next.err);
    // Ended by SIGTERM, the second preview does clean up after itself, and with the first one's
    // entry removed before, nothing remains.
    EXPECT_TRUE(tmp.names().empty());
}

TEST_F(PreviewTest, TheCommandWarnsOfAnotherAddress) {
    ScratchDir tmp;
    Child child = spawn_preview({clip, "--plugin", plugin_path(), "--no-open", "--listen", "127.0.0.3"}, {"TMPDIR=" + tmp.path()});
    ASSERT_GT(child.pid, 0);
    // The warning is the first line and the address the second, so a user sees it before the link.
    // Both reads take from the same pipe, in that order.
    const std::string warning = read_line(child.err);
    EXPECT_NE(warning.find("warning"), std::string::npos) << warning;
    EXPECT_NE(warning.find("127.0.0.3"), std::string::npos);
    EXPECT_NE(read_line(child.err).find("velkaro: preview at http://127.0.0.1:"), std::string::npos);
    ::kill(child.pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(wait_child(child.pid, &status));
    ::close(child.err);
    EXPECT_EQ(WEXITSTATUS(status), 143);
}

TEST_F(PreviewTest, APortInUseIsRefused) {
    ScratchDir tmp;
    Child first = spawn_preview({clip, "--plugin", plugin_path(), "--no-open"}, {"TMPDIR=" + tmp.path()});
    ASSERT_GT(first.pid, 0);
    std::smatch m;
    const std::string line = read_line(first.err);
    // The first preview chose a free port itself; the test learns it from the printed line and
    // asks for the same one below.
    ASSERT_TRUE(std::regex_search(line, m, std::regex(":([0-9]+)/"))) << line;
    // A second preview never shares the first one's port.
    const CliRun second = run_cli({"preview", clip, "--plugin", plugin_path(), "--no-open", "--port", m[1].str()}, dir);
    // The second command must end by itself with an error. Had it moved to another port it would
    // keep serving, and a script that named the port would talk to the wrong preview.
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + m[1].str()), std::string::npos) << second.err;
    ::kill(first.pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(wait_child(first.pid, &status));
    ::close(first.err);
    // The refused attempt has not disturbed the first preview, which still ends in its orderly
    // way: 128 + 15.
    EXPECT_EQ(WEXITSTATUS(status), 143);
}

}  // namespace
}  // namespace velkaro::testing
