// `velkaro render` in a pipe: standard input as "-", standard output as
// "-o -" with --format, the same output as from and to files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/media_clip.h"
#include "tests/media/render_fixture.h"

namespace velkaro::testing {
namespace {

// Runs the command with pipes, /dev/full or a pseudo-terminal as its standard streams and checks
// its output bytes, exit code and messages. Clips are made in the fixture's scratch folder, and
// piped renders are held against a render from file to file. Where a plain exchange is enough,
// run() feeds and drains the pipes; the tests that decide when a reader goes, or that need a
// terminal, fork for themselves and end the child in exec_cli(). Those poll for the child's end
// with a time limit, so a command that hangs fails the test instead of stalling it.
class Pipes : public RenderFixture {};

// format goes to make_clip() and out_format to the command, which name the same container
// differently (matroska and mkv); out_format also serves as the file render's extension.
struct PipeCase {
    const char *what;
    const char *format;       // the input's muxer
    const char *video_codec;
    const char *pix_fmt;
    bool audio;
    const char *out_format;   // --format
    bool same_bytes;          // else the same decoded frames
};

TEST_F(Pipes, FromStandardInputToStandardOutputAsFromFileToFile) {
    const PipeCase cases[] = {
        {"y4m to y4m", "yuv4mpegpipe", "wrapped_avframe", "yuv420p", false, "y4m", true},
        {"nut with audio to nut", "nut", "ffv1", "yuv420p", true, "nut", true},
        {"mkv with audio to mkv", "matroska", "ffv1", "yuv420p", true, "mkv", false},
        {"mpegts with audio to y4m", "mpegts", "libx264", "yuv420p", true, "y4m", true},
        {"y4m to raw frames", "yuv4mpegpipe", "wrapped_avframe", "yuv420p", false, "yc48", true},
    };
    const std::vector<std::string> settings = {"--speed", "230", "--start", "12", "--quiet"};
    int i = 0;
    for (const PipeCase &c : cases) {
        SCOPED_TRACE(c.what);
        ClipSpec s;
        s.format = c.format;
        s.video_codec = c.video_codec;
        s.pix_fmt = c.pix_fmt;
        s.audio = c.audio;
        s.frames = 20;
        const std::string in = at("in" + std::to_string(i));
        ASSERT_EQ(make_clip(in, s), "");
        const std::string file_out = at("file" + std::to_string(i) + "." + c.out_format);
        std::vector<std::string> args = {"render", in, "-o", file_out};
        args.insert(args.end(), settings.begin(), settings.end());
        EXPECT_COMMAND_OK(args);

        args = {"render", "-", "-o", "-", "--format", c.out_format};
        args.insert(args.end(), settings.begin(), settings.end());
        // run() writes the input from a second thread while this one reads the output; done in
        // turn, a clip larger than the pipe's buffer could leave both sides blocked.
        const CommandResult r = run(args, true, file_bytes(in));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string expected = file_bytes(file_out);
        // Two empty outputs would compare equal, so an empty file render has to stop the test
        // here.
        ASSERT_FALSE(expected.empty());
        if (c.same_bytes) {
            EXPECT_TRUE(r.out == expected) << "standard output differs from the file render";
        } else {
            const std::string piped = at("piped" + std::to_string(i) + "." + c.out_format);
            {
                // The temporary stream is destroyed at the end of this statement, which flushes
                // and closes the file before decode_rgb() opens it.
                std::ofstream(piped, std::ios::binary) << r.out;
            }
            int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
            const auto a = decode_rgb(file_out, &w1, &h1), b = decode_rgb(piped, &w2, &h2);
            // All 20 input frames come out, so --start 12 is not a cut; the count also keeps two
            // empty decodes from passing as equal.
            EXPECT_EQ(a.size(), 20u);
            EXPECT_TRUE(a == b) << "the piped render's frames differ";
            if (c.audio) {
                EXPECT_TRUE(probe(piped).audio);
                EXPECT_NEAR(probe(piped).audio_seconds, probe(file_out).audio_seconds, 0.03);
            }
        }
        ++i;
    }
}

TEST_F(Pipes, ARangeOfStandardInputIsDecodedFromTheStartAndSaysSo) {
    ClipSpec s;
    s.format = "yuv4mpegpipe";
    s.video_codec = "wrapped_avframe";
    s.frames = 20;
    ASSERT_EQ(make_clip(at("in.y4m"), s), "");
    EXPECT_COMMAND_OK({"render", at("in.y4m"), "-o", at("whole.yc48"), "--quiet"});
    const CommandResult r =
        run({"render", "-", "-o", "-", "--format", "yc48", "--from", "11", "--frames", "4"}, true, file_bytes(at("in.y4m")));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("velkaro: note: standard input is read as a stream"), std::string::npos) << r.err;
    // 96 by 64 pixels, ClipSpec's size when none is set, at three 16-bit values each make 36864
    // bytes; frames 11 to 14 thus start at byte 405504 of the whole render and take 147456.
    const size_t frame = 96 * 64 * 6;
    EXPECT_TRUE(r.out == file_bytes(at("whole.yc48")).substr(11 * frame, 4 * frame));
}

// A full disk under standard output (/dev/full), while the audio is being
// passed on: one line naming standard output, and (under the sanitizers)
// nothing leaked.
TEST_F(Pipes, AWriteErrorOnStandardOutputFailsCleanly) {
    ClipSpec s;
    s.format = "matroska";
    s.video_codec = "ffv1";
    s.audio = true;
    s.frames = 40;
    ASSERT_EQ(make_clip(at("in.mkv"), s), "");
    for (const char *format : {"nut", "mkv", "y4m", "yc48"}) {
        SCOPED_TRACE(format);
        const CommandResult r =
            run({"render", at("in.mkv"), "-o", "-", "--format", format, "--quiet"}, false, "", "/dev/full");
        EXPECT_EQ(r.exit_code, 1);  // failed while working
        EXPECT_EQ(r.err.rfind("velkaro: error: cannot write standard output", 0), 0u) << r.err;
        // The first newline is the last character, so there is one line. On empty text both sides
        // would be npos; the prefix check before it rules that out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// The reader of a pipe the command writes goes away part-way.  Standard
// error alone (`--progress-json 2>&1 | head -2`, the video to a file): the
// render goes on to its end without its messages.  Standard output that
// carries the video (`-o -`): it stops at once, as SIGPIPE would have ended
// it, with nothing left behind.
TEST_F(Pipes, AReaderThatGoesIsHandledNotFatal) {
    signal(SIGPIPE, SIG_IGN);  // the test's own writes to the command's input
    ClipSpec s;
    s.format = "yuv4mpegpipe";
    s.video_codec = "wrapped_avframe";
    s.frames = 60;
    ASSERT_EQ(make_clip(at("in.y4m"), s), "");
    const std::string y4m = file_bytes(at("in.y4m"));
    const size_t header = y4m.find('\n') + 1;
    // The header line is followed by 60 frames of equal size, each with its own FRAME line, so a
    // division gives the step for feeding whole frames.
    const size_t frame = (y4m.size() - header) / 60;
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool video_to_pipe;  // else the video to out.mkv, and standard error (with standard output) to the pipe
        // 141 is 128 + 13, SIGPIPE's number, given as an ordinary exit status.
        int exit_code;
    };
    const Case cases[] = {
        {"standard error's reader goes", {"-o", "{out}", "--progress-json"}, false, 0},
        {"the video's reader goes, y4m", {"-o", "-", "--format", "y4m"}, true, 141},
        {"the video's reader goes, nut", {"-o", "-", "--format", "nut"}, true, 141},
        {"the video's reader goes, mkv", {"-o", "-", "--format", "mkv"}, true, 141},
        {"the video's reader goes, raw frames", {"-o", "-", "--format", "yc48"}, true, 141},
        {"the video and the progress in one pipe", {"-o", "-", "--format", "y4m", "--progress-json", "{2>&1}"}, true, 141},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = at("out.mkv");
        std::filesystem::remove(out);
        // Set when standard error shares the output pipe with standard output: by the {2>&1}
        // marker, which is not passed on, or when the video goes to a file.
        bool both = false;
        std::vector<std::string> args = {"render", "-"};
        for (const std::string &a : c.args) {
            if (a == "{2>&1}")
                both = true;
            else
                args.push_back(a == "{out}" ? out : a);
        }
        if (!c.video_to_pipe) both = true;
        int in_pipe[2], out_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        ASSERT_EQ(pipe(out_pipe), 0);
        const std::string err_file = at("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            // An ignored signal stays ignored through fork and exec, so the setting made for the
            // test would otherwise reach the command.
            signal(SIGPIPE, SIG_DFL);  // as a shell starts it, not ignored as here
            dup2(in_pipe[0], 0);
            if (c.video_to_pipe) dup2(out_pipe[1], 1);
            if (both) {
                dup2(out_pipe[1], 1);
                dup2(out_pipe[1], 2);
            } else {
                FILE *e = std::freopen(err_file.c_str(), "w", stderr);
                (void)e;
            }
            // The child must drop its copies: with in_pipe[1] open it would hold off the end of
            // its own input, and with out_pipe[0] open the pipe would keep a reader after the test
            // closes its end.
            for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
            exec_cli(args);
        }
        // The same holds for the parent's copies: in_pipe[0] would keep writes from failing once
        // the command is gone, and out_pipe[1] would keep read() from seeing the end.
        close(in_pipe[0]);
        close(out_pipe[1]);
        // The input a frame at a time; the reader takes two lines of
        // progress, or some of the video, and goes.
        auto feed = [&](size_t from, size_t to) {
            // write() may take part of a frame, so the loop goes on from where it stopped; false
            // means a failed write, such as EPIPE after the command has gone.
            for (size_t done = from; done < to;) {
                const ssize_t n = write(in_pipe[1], y4m.data() + done, to - done);
                if (n <= 0) return false;
                done += static_cast<size_t>(n);
            }
            return true;
        };
        ASSERT_TRUE(feed(0, header));
        std::string got;
        size_t sent = 0;
        // Frames go out one by one until enough has come back. Stopping short of 50 leaves at
        // least 11 of the 60 unsent, so the render is still under way when the reader goes.
        for (bool enough = false; !enough && sent < 50;) {
            ASSERT_TRUE(feed(header + sent * frame, header + (sent + 1) * frame));
            ++sent;
            pollfd p{out_pipe[0], POLLIN, 0};
            while (!enough && poll(&p, 1, 50) == 1) {
                char buf[4096];
                const ssize_t n = read(out_pipe[0], buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
                enough = c.video_to_pipe ? !got.empty() : std::count(got.begin(), got.end(), '\n') >= 2;
            }
        }
        ASSERT_LT(sent, 50u) << "the reader never had what it waited for: " << got;
        int status = 0;
        // With WNOHANG, 0 means the child is still running; its input is open and unfinished, so
        // it has no reason to have ended.
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the command ended before its reader went";
        close(out_pipe[0]);
        // The render still has frames to come: more progress, the closing
        // line, more video.
        feed(header + sent * frame, y4m.size());
        // Ends the input, which the case that renders to a file needs to finish. The feed before
        // it may fail, since a command that stops at once no longer reads, and its result is
        // ignored.
        close(in_pipe[1]);
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "still running 10 s after its reader went";
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_EQ(code, c.exit_code) << (both ? got : file_bytes(err_file));
        // A death by SIGPIPE would also turn into code 141 above, so this is what tells a
        // deliberate exit from it.
        EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
        if (c.video_to_pipe && !both) {
            const std::string err = file_bytes(err_file);
            EXPECT_NE(err.find("standard output was closed by its reader"), std::string::npos) << err;
        }
        if (!c.video_to_pipe) {
            EXPECT_EQ(probe(out).video_frames, 60) << "the whole render, to its end";
        }
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            EXPECT_NE(e.path().filename().string().rfind(".velkaro-", 0), 0u) << e.path();
    }
}

TEST_F(Pipes, ATerminalIsNeitherTheVideoInNorTheVideoOut) {
    // A terminal as standard input would only wait for keys; as standard
    // output it would be filled with the video's bytes.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal here";
    // grantpt() and unlockpt() have to come before the terminal side can be opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    ClipSpec s;
    s.format = "yuv4mpegpipe";
    s.video_codec = "wrapped_avframe";
    s.frames = 3;
    ASSERT_EQ(make_clip(at("in.y4m"), s), "");
    struct Case {
        int fd;
        std::vector<std::string> args;
        const char *says;
    };
    const Case cases[] = {
        {0, {"render", "-", "-o", at("out.y4m")}, "velkaro: error: standard input is a terminal: pipe a video into it"},
        {1, {"render", at("in.y4m"), "-o", "-", "--format", "y4m"},
         "velkaro: error: standard output is a terminal: send the video to a pipe or a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fd);
        const std::string err_file = at("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            FILE *e = std::freopen(err_file.c_str(), "w", stderr);
            (void)e;
            const int t = open(terminal.c_str(), O_RDWR | O_NOCTTY);
            dup2(t, c.fd);
            close(t);
            exec_cli(c.args);
        }
        int status = 0;
        bool ended = false;
        // A command that reads the terminal would wait for ever, as nothing is typed on the master
        // side; 2000 tries of 10 ms bound that.
        for (int i = 0; i < 2000 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "still running after 20 s";
        // 2 is the code for a refusal, unlike the 1 of a write that fails while working; a death
        // by signal gives -1 and cannot match.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
        const std::string err = file_bytes(err_file);
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
        EXPECT_FALSE(std::filesystem::exists(at("out.y4m")));
    }
    // Held open through both cases: with the master closed, the child could not open the terminal.
    close(master);
}

}  // namespace
}  // namespace velkaro::testing
