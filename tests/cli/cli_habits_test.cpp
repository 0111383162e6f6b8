// The velkaro command as FFmpeg's users and Unix expect it: -i, -y, --, the
// exit status of every kind of failure, the closing line and the progress
// for scripts.  On small raw files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/plugin_fixture.h"

namespace velkaro::testing {
namespace {

// Runs the velkaro binary as a child process and checks what a caller sees: exit status, both
// output streams and the files left behind. The fixture gives each test a fresh folder holding a
// three-frame raw input, and removes the folder afterwards. Tests pass a word list to run(), which
// forks, executes the command in that folder and returns a Result; they then compare it with exact
// texts, prefixes or regular expressions. Environment variable VELKARO_CLI must name the binary,
// or the tests fail during set-up.
struct Result {
    // Starts at a value run() can't give: an exited child yields 0 to 255, a killed one 128 plus
    // its signal.
    int status = -1;
    std::string out, err;
};

// A final newline adds no empty element: "a\nb\n" gives two lines and "" gives none, so callers
// check for emptiness before they use back().
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class CliHabits : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test's body, so no test runs without a
    // command and a folder.
    void SetUp() override {
        const char *cli = std::getenv("VELKARO_CLI");
        ASSERT_NE(cli, nullptr) << "VELKARO_CLI names the command under test";
        command = cli;
        std::string tmpl = ::testing::TempDir() + "velkaro-habits-XXXXXX";
        // mkdtemp replaces the X's in the buffer it is given, so it needs the string's own
        // writable data, and dir may be copied only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        write_frames("in.yc48", 3);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string at(const std::string &name) const { return dir + "/" + name; }

    // Writes 16x8 frames, the size the tests pass as --size; a raw input has to be given one, as
    // the "needs its frame size" case below shows.
    void write_frames(const std::string &name, int n) const {
        std::vector<Frame> frames;
        for (int i = 0; i < n; ++i) frames.push_back(patterned_frame(16, 8, 0, i));
        write_yc48(at(name), frames);
    }

    // The command with exactly these words, run in the test's folder;
    // standard error is a file, not a terminal.
    Result run(const std::vector<std::string> &args) const {
        // Both paths are the same for each run and are opened with O_TRUNC, so a Result holds one
        // run's output alone.
        const std::string out = at("stdout.txt"), err = at("stderr.txt");
        const pid_t pid = fork();
        // The child leaves only through execv or _exit. A plain return or exit would run the test
        // program's own code or exit handlers a second time.
        if (pid == 0) {
            // With the test's folder as working directory, cases can use short names and match
            // messages such as "out.yc48 exists already" word for word. It also means that a
            // relative VELKARO_CLI would be looked up in this folder, so the variable should hold
            // an absolute path.
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            // execv wants pointers to writable characters and a null at the end, hence the copy of
            // the const words and the closing nullptr.
            std::vector<std::string> words = args;
            std::vector<char *> argv = {const_cast<char *>(command.c_str())};
            for (std::string &w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(command.c_str(), argv.data());
            // Reached only if execv failed. 126 and 127 differ from the statuses the tests expect,
            // so a failed launch can't pass for a refusal.
            _exit(127);
        }
        int status = 0;
        // The output files are read only after the child has ended, when all it wrote is there.
        waitpid(pid, &status, 0);
        Result r;
        // A crash stays apart from the command's own failures: death by signal 11 becomes 139, not
        // 1 or 2.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string command, dir;
};

// Fits only runs over the three-frame input. "velkaro: 3 frames in 0.1 s (30.0 fps) -> out.yc48"
// matches, with "out.yc48" as group 1.
const std::regex kClosing(R"(velkaro: 3 frames in [0-9]+\.[0-9] s \([0-9]+\.[0-9] fps\) -> (.*))");

TEST_F(CliHabits, InputAfterDashIOrDoubleDashRendersAsTheBareInput) {
    const Result bare = run({"render", "in.yc48", "-o", "bare.yc48", "--size", "16x8", "--speed", "300"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    const std::string want = slurp(at("bare.yc48"));
    // 3 frames of 16 x 8 pixels at 6 bytes each are 2304 bytes. Without this check an empty
    // reference would match equally empty outputs below.
    ASSERT_EQ(want.size(), 3u * 16 * 8 * 6);
    // The reference is rendered before the rename; from here on the clip exists only under the
    // name with the dash.
    std::rename(at("in.yc48").c_str(), at("-clip.yc48").c_str());
    struct Case {
        std::vector<std::string> args;
    };
    // The third case shows that -- covers just the one word after it: -o and the flags behind the
    // file name still count as options.
    const Case cases[] = {
        {{"render", "-i", "-clip.yc48", "-o", "a.yc48", "--size", "16x8", "--speed", "300"}},
        {{"render", "-o", "b.yc48", "-i=-clip.yc48", "--size=16x8", "--speed=300"}},
        {{"render", "--", "-clip.yc48", "-o", "c.yc48", "--size", "16x8", "--speed", "300"}},
        {{"render", "-o", "d.yc48", "--size", "16x8", "--speed", "300", "--", "-clip.yc48"}},
    };
    // The output names follow the table's order, so the cases must write a, b, c and d in turn.
    char name = 'a';
    for (const Case &c : cases) {
        const std::string out = std::string(1, name++) + ".yc48";
        SCOPED_TRACE(out);
        const Result r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary files.
        EXPECT_TRUE(slurp(at(out)) == want);
    }
    // Without -- the name is taken for a flag, and the error says how to
    // give it.
    const Result r = run({"render", "-clip.yc48", "-o", "e.yc48", "--size", "16x8"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "velkaro: error: unknown option '-clip.yc48'; a name that starts with a dash goes after --: "
              "velkaro render -- -clip.yc48\n");
}

TEST_F(CliHabits, DashYReplacesAnExistingOutput) {
    // Text that no render would write, so the check after the refused run shows that the file was
    // left untouched.
    std::ofstream(at("out.yc48")) << "keep me";
    const Result refused = run({"render", "in.yc48", "-o", "out.yc48", "--size", "16x8"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "velkaro: error: out.yc48 exists already (--overwrite replaces it)\n");
    EXPECT_EQ(slurp(at("out.yc48")), "keep me");
    const Result replaced = run({"render", "in.yc48", "-o", "out.yc48", "--size", "16x8", "-y"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(slurp(at("out.yc48")).size(), 3u * 16 * 8 * 6);
}

TEST_F(CliHabits, EveryFailureHasItsExitStatus) {
    {
        std::ofstream odd(at("odd.yc48"), std::ios::binary);
        // One whole frame of 768 bytes and 5 more, 773 in all, for the "not a whole number" case.
        odd << std::string(16 * 8 * 6 + 5, '\0');
    }
    std::ofstream(at("text.bmp")) << "not a picture";
    mkdir(at("folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    const std::vector<std::string> in = {"render", "in.yc48", "--size", "16x8"};
    // Copies the common words for each case, so one case's flags don't reach the next.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = in;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // Status 2 goes with a command line that can't be carried out, status 1 with work that failed.
    // The input's frames count from 0 to 2, so --from 3 is the first value past the end, while
    // --from 2 is refused only because --to 1 lies before it.
    const Case cases[] = {
        // The command line can't be carried out.
        {with({"-o", "out.yc48", "--spin"}), 2, "unknown option '--spin'"},
        {with({"-o", "out.yc48", "--speed", "501"}), 2, "outside its range 1 to 500"},
        {with({"-o", "out.yc48", "--speed", "fast"}), 2, "--speed needs a whole number"},
        {with({"-o", "out.yc48", "--speed"}), 2, "--speed needs a value"},
        {{"render", "in.yc48", "--size", "0x8", "-o", "out.yc48"}, 2, "two positive whole numbers"},
        {{"render", "in.yc48", "-o", "out.yc48"}, 2, "needs its frame size"},
        {with({}), 2, "needs an output file (-o OUTPUT)"},
        {with({"-o", "in.yc48"}), 2, "is the input"},
        {with({"-o", "out.avi"}), 2, "unsupported output out.avi"},
        {with({"-o", "folder"}), 2, "the output folder is a folder: name a file in it"},
        {with({"-o", "out.yc48", "in.yc48"}), 2, "render takes one INPUT file"},
        {with({"-o", "out.yc48", "--crf", "20"}), 2, "--crf is for encoded outputs"},
        {with({"-o", "out.yc48", "--threads", "0"}), 2, "--threads needs a number from 1 to 1024"},
        {with({"-o", "out.yc48", "--from", "3"}), 2, "past the end"},
        {with({"-o", "out.yc48", "--from", "2", "--to", "1"}), 2, "comes before --from"},
        {with({"-o", "out.yc48", "--frames", "0"}), 2, "--frames needs at least 1"},
        {with({"-o", "out.yc48", "--plugin", "folder"}), 2, "is not a regular file"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"rendr", "in.yc48"}, 2, "unknown command 'rendr'; did you mean render?"},
        {with({"-o", "out.yc48", "--radus", "5"}), 2, "did you mean --radius?"},
        {with({"-o", "out.yc48", "-ss", "1"}), 2, "FFmpeg's -ss is --from here"},
        {with({"-o", "out.yc48", "--count", "0"}), 2, "--count is for sheet, not render"},
        // Failed while working.
        {{"render", "missing.yc48", "--size", "16x8", "-o", "out.yc48"}, 1, "missing.yc48"},
        {{"render", "odd.yc48", "--size", "16x8", "-o", "out.yc48"}, 1, "not a whole number"},
        {with({"-o", "no/such/dir/out.yc48"}), 1, "cannot write"},
        {with({"-o", "out.yc48", "--plugin", "nothing.so"}), 1, "no plug-in file nothing.so"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &w : c.args) shown += w + " ";
        SCOPED_TRACE(shown);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        // rfind with position 0 looks at the start only, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("velkaro: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The first newline has to be the last character, which allows one line only. On empty
        // output both sides would be npos; the prefix check above catches that.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        // Besides showing that a failure leaves no output, this keeps the cases apart: a leftover
        // file would turn the next case into an "exists already" refusal.
        EXPECT_FALSE(exists(at("out.yc48")));
    }
    // A side file the plug-in refuses: its own message, then the error.
    const Result mask = run(with({"-o", "out.yc48", "--mask", "text.bmp"}));
    // The command line itself is sound and the mask fails on loading, hence 1. The plug-in's
    // message comes first, so only the last line is compared.
    EXPECT_EQ(mask.status, 1);
    ASSERT_FALSE(lines_of(mask.err).empty());
    EXPECT_EQ(lines_of(mask.err).back(), "velkaro: error: the filter did not load the mask text.bmp");
    EXPECT_FALSE(exists(at("out.yc48")));
    // No command at all: the usage, and the command line can't be carried out.
    const Result none = run({});
    EXPECT_EQ(none.status, 2);
    // Without a command the usage goes to standard error; when asked for with -h it goes to
    // standard output.
    EXPECT_NE(none.err.find("usage: velkaro render"), std::string::npos);
    const Result help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("exit status:"), std::string::npos);
}

TEST_F(CliHabits, EachCommandsHelpIsItsOwn) {
    struct Case {
        std::vector<std::string> args;
        const char *starts;
    };
    // The general help is matched into its second line, because "usage: velkaro render " alone
    // would fit render's own help too. The second case is a complete render command, yet -h wins
    // and nothing is rendered.
    const Case cases[] = {
        {{"render", "--help"}, "usage: velkaro render "},
        {{"render", "in.yc48", "-o", "out.yc48", "-h"}, "usage: velkaro render "},
        {{"sheet", "--help"}, "usage: velkaro sheet "},
        {{"info", "--help"}, "usage: velkaro info "},
        {{"demo", "--help"}, "usage: velkaro demo "},
        {{"help", "sheet"}, "usage: velkaro sheet "},
        {{"help"}, "usage: velkaro render [[-i] INPUT] -o OUTPUT [options] [-- INPUT]\n       velkaro sheet"},
        {{"--help"}, "usage: velkaro render [[-i] INPUT] -o OUTPUT [options] [-- INPUT]\n       velkaro sheet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
        EXPECT_FALSE(exists(at("out.yc48")));
    }
    // Each lists its own flags alone.
    EXPECT_EQ(run({"render", "--help"}).out.find("--count"), std::string::npos);
    EXPECT_EQ(run({"sheet", "--help"}).out.find("--vcodec"), std::string::npos);
    EXPECT_EQ(run({"info", "--help"}).out.find("--radius"), std::string::npos);
}

TEST_F(CliHabits, OffATerminalOneClosingLineUnlessQuiet) {
    const Result r = run({"render", "in.yc48", "--size", "16x8", "-o", "out.yc48"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Three frames come well within the plain line's few seconds.
    const std::vector<std::string> lines = lines_of(r.err);
    // Exactly one line: a progress line in between would fail here.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kClosing)) << lines[0];
    EXPECT_EQ(m[1], "out.yc48");
    EXPECT_EQ(r.out, "");

    const Result quiet = run({"render", "in.yc48", "--size", "16x8", "-o", "q.yc48", "--quiet"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliHabits, ProgressJsonLinesForScripts) {
    // A line such as {"frame":3,"total":3,"fps":30.0,"elapsed":0.1} matches. The order of the keys
    // is fixed, and both rates need a decimal point.
    const std::regex object(
        R"(\{"frame":([0-9]+),"total":([0-9]+|null),"fps":[0-9]+\.[0-9]+,"elapsed":[0-9]+\.[0-9]+\})");
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        // Both rounds write the same file, so the second needs -y.
        std::vector<std::string> args = {"render", "in.yc48", "--size", "16x8", "-o", "out.yc48", "-y",
                                         "--progress-json"};
        if (quiet) args.push_back("--quiet");
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = lines_of(r.err);
        // The closing line comes after the JSON objects and is taken off, so the loop below sees
        // objects only. --quiet drops that line but not the objects.
        if (!quiet) {
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(std::regex_match(lines.back(), kClosing)) << lines.back();
            lines.pop_back();
        }
        ASSERT_FALSE(lines.empty()) << r.err;
        // Starting from 0 makes the first report at least 1: frame counts finished frames and
        // isn't an index. Reports may skip frames, but they must rise and end at 3.
        long last = 0;
        for (const std::string &l : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, object)) << l;
            EXPECT_EQ(m[2], "3");
            const long frame = std::stol(m[1]);
            EXPECT_GT(frame, last);
            last = frame;
        }
        EXPECT_EQ(last, 3);
    }
}

}  // namespace
}  // namespace velkaro::testing
