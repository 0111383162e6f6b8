// `velkaro web`: the paths that name a file of the page and those refused
// (a way up, a link out, a hidden file, a folder), the page's policy, and
// the command as a user runs it: its address, the files and headers it
// gives, what it refuses, the browser it opens, its stop.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/side_files.h"
#include "webserve/page_server.h"

extern char **environ;

namespace velkaro::testing {
namespace {

namespace fs = std::filesystem;

const char kIndex[] =
    "<!doctype html>\n<html><head>\n"
    "<meta http-equiv=\"Content-Security-Policy\"\n"
    "      content=\"default-src 'none'; script-src 'self'; connect-src 'none'\">\n"
    "</head><body>page</body></html>\n";
const char kPolicy[] = "default-src 'none'; script-src 'self'; connect-src 'none'";

// A page folder (index.html, lib/a.js, a licence without an extension, a
// hidden folder, a link inside and one out) inside a scratch folder that
// also holds a secret beside it.
struct WebServe : ::testing::Test {
    ScratchDir dir;
    std::string page, secret;
    void SetUp() override {
        secret = dir.write("secret.txt", "not for the page\n");
        page = dir.file("page");
        fs::create_directories(page + "/lib");
        fs::create_directories(page + "/.git");
        dir.write("page/index.html", kIndex);
        dir.write("page/lib/a.js", "export const a = 1;\n");
        dir.write("page/lib/LICENSE-a", "MIT\n");
        dir.write("page/.git/config", "[core]\n");
        fs::create_symlink(secret, page + "/out.txt");
        fs::create_symlink("lib/a.js", page + "/in.js");
        fs::create_directories(dir.file("page-sibling"));
        dir.write("page-sibling/x.js", "sibling\n");
    }
};

TEST_F(WebServe, OnlyThePagesOwnFilesAreNamed) {
    struct Case {
        const char *path;
        const char *file;  // under the page, or nullptr: refused
    };
    const Case cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/lib/a.js", "lib/a.js"},
        {"/in.js", "lib/a.js"},            // a link that stays inside
        {"/lib/LICENSE-a", "lib/LICENSE-a"},
        {"/out.txt", nullptr},             // a link out of the folder
        {"/../secret.txt", nullptr},
        {"/lib/../../secret.txt", nullptr},
        {"/lib/../index.html", nullptr},   // no ".." at all, even inside
        {"/./index.html", nullptr},
        {"//index.html", nullptr},
        {"/lib/", nullptr},                // a folder: no listing
        {"/lib", nullptr},
        {"/.git/config", nullptr},         // hidden
        {"/nothing.js", nullptr},
        {"index.html", nullptr},           // not a path
        {"/lib\\a.js", nullptr},
        {"/../page-sibling/x.js", nullptr}, // a folder whose name begins with the page's
    };
    const std::string real = fs::canonical(page).string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string got = page_file(page, c.path);
        EXPECT_EQ(got, c.file ? fs::canonical(real + "/" + c.file).string() : std::string());
    }
    EXPECT_EQ(page_file(page, std::string("/index.html\0.js", 15)), "");
}

TEST(WebServePolicy, TheMetaTagsPolicyOnOneLine) {
    EXPECT_EQ(page_policy(kIndex), kPolicy);
    EXPECT_EQ(page_policy("<META HTTP-EQUIV=\"content-security-policy\" content=\"default-src 'none';\n img-src 'self'\">"),
              "default-src 'none';  img-src 'self'");
    EXPECT_EQ(page_policy("<meta charset=\"utf-8\"><title>x</title>"), "");
}

// --- the command itself ----------------------------------------------------

struct Child {
    pid_t pid = -1;
    int err = -1;
};

Child spawn_web_of(const std::string &program, const std::vector<std::string> &words,
                   const std::vector<std::string> &env_extra) {
    const char *cli = program.c_str();
    std::vector<std::string> args = {cli, "web"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        bool replaced = false;
        for (const std::string &x : env_extra)
            if (s.substr(0, s.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
        if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    Child c;
    if (posix_spawn(&c.pid, cli, &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    c.err = p[0];
    return c;
}

std::string read_line(int fd) {
    std::string line;
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

Child spawn_web(const std::vector<std::string> &words, const std::vector<std::string> &env_extra) {
    return spawn_web_of(std::getenv("VELKARO_CLI"), words, env_extra);
}

int stop(Child &child, int sig) {
    ::kill(child.pid, sig);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ::close(child.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port of "velkaro: page of DIR at http://127.0.0.1:PORT/ until Ctrl-C".
int port_of(const std::string &line, const std::string &folder) {
    std::smatch m;
    const std::regex said("velkaro: page of (.*) at http://127\\.0\\.0\\.1:([0-9]+)/ until Ctrl-C");
    if (!std::regex_match(line, m, said)) return -1;
    if (m[1].str() != fs::canonical(folder).string()) return -1;
    return std::stoi(m[2]);
}

TEST_F(WebServe, TheCommandServesThePageAndNothingElse) {
    Child child = spawn_web({"--no-open", "--page", page}, {});
    ASSERT_GT(child.pid, 0);
    const std::string line = read_line(child.err);
    const int port = port_of(line, page);
    ASSERT_GT(port, 0) << line;
    httplib::Client c("127.0.0.1", port);

    // The page and its files, as they are, each with the page's policy.
    struct File {
        const char *path, *body, *type;
    };
    const File files[] = {
        {"/", kIndex, "text/html; charset=utf-8"},
        {"/lib/a.js", "export const a = 1;\n", "text/javascript; charset=utf-8"},
        {"/lib/LICENSE-a", "MIT\n", "text/plain; charset=utf-8"},
    };
    for (const File &f : files) {
        SCOPED_TRACE(f.path);
        auto r = c.Get(f.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, f.body);
        EXPECT_EQ(r->get_header_value("Content-Type"), f.type);
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), kPolicy);
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        auto h = c.Head(f.path);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->status, 200);
        EXPECT_EQ(h->body, "");
        EXPECT_EQ(h->get_header_value("Content-Length"), std::to_string(std::string(f.body).size()));
    }
    // Nothing outside the folder, however it is spelled; no listing.
    for (const char *path : {"/../secret.txt", "/%2e%2e/secret.txt", "/lib/..%2f..%2fsecret.txt", "/out.txt",
                             "/lib/", "/.git/config", "/..%5csecret.txt"}) {
        SCOPED_TRACE(path);
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body.find("not for the page"), std::string::npos);
        EXPECT_EQ(r->body.find("a.js"), std::string::npos);
    }
    // Reading only.
    auto post = c.Post("/index.html", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
    auto del = c.Delete("/index.html");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 405);
    EXPECT_TRUE(fs::exists(page + "/index.html"));
    // Only this machine's names for it: another name pointed at 127.0.0.1
    // does not read the page.
    auto other = c.Get("/", {{"Host", "pages.example:" + std::to_string(port)}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);
    auto local = c.Get("/", {{"Host", "localhost:" + std::to_string(port)}});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);

    EXPECT_EQ(stop(child, SIGINT), 130);
}

TEST_F(WebServe, TheCommandOpensTheBrowserWhereADisplayIs) {
    ScratchDir bin;
    const std::string opened = bin.file("opened.txt");
    // A stand-in for the browser opener: writes down what it was given.
    const std::string opener = bin.write("xdg-open", "#!/bin/sh\necho \"$@\" > " + opened + ".part && mv " + opened +
                                                         ".part " + opened + "\n");
    ::chmod(opener.c_str(), 0755);
    const std::string path = "PATH=" + bin.path() + ":" + std::getenv("PATH");
    struct Case {
        std::vector<std::string> words;
        std::string display;
        bool opens;
        int sig, status;
    };
    const Case cases[] = {
        {{}, "DISPLAY=:77", true, SIGTERM, 143},
        {{}, "WAYLAND_DISPLAY=wayland-9", true, SIGHUP, 129},
        {{"--no-open"}, "DISPLAY=:77", false, SIGINT, 130},
        {{}, "DISPLAY=", false, SIGINT, 130},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display + (c.opens ? " opens" : " does not open"));
        fs::remove(opened);
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--page", page});
        std::vector<std::string> env = {path, c.display};
        if (c.display.rfind("DISPLAY=", 0) == 0) env.push_back("WAYLAND_DISPLAY=");
        else env.push_back("DISPLAY=");
        Child child = spawn_web(words, env);
        ASSERT_GT(child.pid, 0);
        const int port = port_of(read_line(child.err), page);
        ASSERT_GT(port, 0);
        if (c.opens) {
            while (!fs::exists(opened)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(read_file(opened), "http://127.0.0.1:" + std::to_string(port) + "/\n");
        } else {
            // The server answers only once it is listening, after any opener
            // would have been started.
            httplib::Client client("127.0.0.1", port);
            auto r = client.Get("/");
            ASSERT_TRUE(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(fs::exists(opened));
        }
        EXPECT_EQ(stop(child, c.sig), c.status);
    }
}

// Where the command looks for the page without --page: the command copied
// into a tree of its own (with the library beside it, as it is built),
// where the page is installed (../share/velkaro/web from its bin/), in a
// build tree (build-wasm/web/page beside its build/), both, or neither.
TEST_F(WebServe, TheCommandFindsThePageBesideIt) {
    const fs::path cli = fs::canonical(std::getenv("VELKARO_CLI"));
    const fs::path winapi = cli.parent_path().parent_path() / "lib" / "libvelkaro_winapi.so";
    struct Case {
        const char *bin;                  // where the command sits, under the tree
        std::vector<const char *> pages;  // page folders made, under the tree
        const char *served;               // the one served, or nullptr: none found
    };
    const Case cases[] = {
        {"usr/bin", {"usr/share/velkaro/web"}, "usr/share/velkaro/web"},
        {"build/bin", {"build-wasm/web/page"}, "build-wasm/web/page"},
        {"build/bin", {"build/share/velkaro/web", "build-wasm/web/page"}, "build/share/velkaro/web"},
        {"usr/bin", {"usr/share/velkaro/web-old", "usr/share/web"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bin + std::string(" ") + (c.served ? c.served : "none"));
        ScratchDir tree;
        const fs::path bin = fs::path(tree.path()) / c.bin;
        fs::create_directories(bin);
        fs::create_directories(bin.parent_path() / "lib");
        fs::copy_file(cli, bin / "velkaro");
        fs::copy_file(winapi, bin.parent_path() / "lib" / winapi.filename());
        for (const char *p : c.pages) {
            fs::create_directories(fs::path(tree.path()) / p);
            tree.write(std::string(p) + "/index.html", std::string(kIndex) + p);
        }
        const std::string program = (bin / "velkaro").string();
        if (c.served == nullptr) {
            const std::string out = tree.file("out.txt");
            const int status = std::system(("'" + program + "' web --no-open 2>'" + out + "'").c_str());
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_NE(read_file(out).find("cannot find the page near " + bin.string()), std::string::npos)
                << read_file(out);
            continue;
        }
        Child child = spawn_web_of(program, {"--no-open"}, {"DISPLAY="});
        ASSERT_GT(child.pid, 0);
        const std::string line = read_line(child.err);
        const int port = port_of(line, tree.file(c.served));
        ASSERT_GT(port, 0) << line;
        httplib::Client client("127.0.0.1", port);
        auto r = client.Get("/");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, std::string(kIndex) + c.served);
        EXPECT_EQ(stop(child, SIGINT), 130);
    }
}

TEST_F(WebServe, TheCommandsRefusals) {
    // A port in use: the second server never shares it.
    Child first = spawn_web({"--no-open", "--page", page}, {});
    ASSERT_GT(first.pid, 0);
    const int port = port_of(read_line(first.err), page);
    ASSERT_GT(port, 0);
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--page", page, "--no-open", "--port", std::to_string(port)}, 1,
         "cannot listen on 127.0.0.1:" + std::to_string(port)},
        {{"--page", dir.file("none")}, 1, "no page folder " + dir.file("none")},
        {{"--page", dir.file("page-sibling")}, 1, "no page in " + dir.file("page-sibling") + " (it has no index.html)"},
        {{"--page", secret}, 2, "--page " + secret + " is not a folder"},
        {{"clip.mp4", "--page", page}, 2, "web takes no INPUT"},
        {{"--port", "0", "--page", page}, 2, "--port needs a number from 1 to 65535"},
        {{"--radius", "5"}, 2, "--radius"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> words = {"web"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const CliRun r = run_cli(words, dir);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(stop(first, SIGTERM), 143);
}

}  // namespace
}  // namespace velkaro::testing
