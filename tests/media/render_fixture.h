// Running the command under test on files of a scratch folder, with its
// standard input and output as real pipes where asked.
#ifndef VELKARO_TESTS_MEDIA_RENDER_FIXTURE_H
#define VELKARO_TESTS_MEDIA_RENDER_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace velkaro::testing {

struct CommandResult {
    int exit_code = -1;
    std::string err;
    std::string out;  // standard output, when piped
};

inline std::string file_bytes(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An output that process `pid` is writing somewhere under `dir`, or "": a
// temporary under its name (".velkaro-..."), or a file without a name
// (O_TMPFILE) that the process holds open, as the system shows it
// ("DIR/#12345 (deleted)").
inline std::string output_being_written(pid_t pid, const std::filesystem::path &dir) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind(".velkaro-", 0) == 0) return it->path().string();
    const std::string under = dir.string() + "/";
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;
        const std::string to = std::filesystem::read_symlink(fd.path(), gone).string();
        const std::string deleted = " (deleted)";
        if (gone || to.compare(0, under.size(), under) != 0 || to.size() < deleted.size() ||
            to.compare(to.size() - deleted.size(), deleted.size(), deleted) != 0)
            continue;
        const std::string leaf = std::filesystem::path(to.substr(0, to.size() - deleted.size())).filename().string();
        if (leaf.rfind("#", 0) == 0) return to;
    }
    return "";
}

// A test of the command under test (VELKARO_CLI), on files of a scratch
// folder of its own.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *cli = std::getenv("VELKARO_CLI");
        ASSERT_NE(cli, nullptr) << "VELKARO_CLI names the command under test";
        cli_ = cli;
        std::string tmpl = (std::filesystem::temp_directory_path() / "velkaro-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string at(const std::string &name) const { return (dir_ / name).string(); }

    // In a child just forked: becomes the command with these words.
    [[noreturn]] void exec_cli(const std::vector<std::string> &args) const {
        std::vector<std::string> copy = args;
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(cli_.c_str()));
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(cli_.c_str(), argv.data());
        _exit(127);
    }

    std::string cli_;
    std::filesystem::path dir_;
};

class RenderFixture : public CommandTest {
protected:

    // Runs the command; `input` (when piped_in) is fed through a pipe on its
    // standard input, and its standard output is read through a pipe, or
    // goes to the file `out_file` where one is named.
    CommandResult run(const std::vector<std::string> &args, bool piped_in = false, const std::string &input = "",
                      const std::string &out_file = "") const {
        const std::string err_file = at("stderr.txt");
        int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
        if (piped_in && pipe(in_pipe) != 0) return {};
        if (pipe(out_pipe) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            FILE *e = std::freopen(err_file.c_str(), "w", stderr);
            (void)e;
            if (piped_in) {
                dup2(in_pipe[0], 0);
                close(in_pipe[0]);
                close(in_pipe[1]);
            }
            if (out_file.empty()) {
                dup2(out_pipe[1], 1);
            } else {
                FILE *o = std::freopen(out_file.c_str(), "w", stdout);
                (void)o;
            }
            close(out_pipe[0]);
            close(out_pipe[1]);
            exec_cli(args);
        }
        close(out_pipe[1]);
        std::thread feeder;
        if (piped_in) {
            close(in_pipe[0]);
            const int fd = in_pipe[1];
            feeder = std::thread([fd, &input] {
                // The command may stop reading early: no SIGPIPE here.
                signal(SIGPIPE, SIG_IGN);
                size_t done = 0;
                while (done < input.size()) {
                    const ssize_t n = write(fd, input.data() + done, input.size() - done);
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
                close(fd);
            });
        }
        CommandResult r;
        char buf[65536];
        for (;;) {
            const ssize_t n = read(out_pipe[0], buf, sizeof buf);
            if (n <= 0) break;
            r.out.append(buf, static_cast<size_t>(n));
        }
        close(out_pipe[0]);
        if (feeder.joinable()) feeder.join();
        int status = 0;
        waitpid(pid, &status, 0);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = file_bytes(err_file);
        return r;
    }
};

#define EXPECT_COMMAND_OK(...)                     \
    do {                                           \
        const CommandResult r_ = run(__VA_ARGS__); \
        ASSERT_EQ(r_.exit_code, 0) << r_.err;      \
    } while (0)

}  // namespace velkaro::testing

#endif
