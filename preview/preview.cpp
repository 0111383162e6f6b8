// `velkaro preview`: the server made of its parts (the page's state, its
// routes, the HTTP side, the render job), and the command that runs it.
#include "preview/preview.h"

#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "media/messages.h"
#include "common/errors.h"
#include "preview/http.h"
#include "preview/page_state.h"
#include "preview/render_job.h"
#include "preview/routes.h"
#include "launch/spawn.h"
#include "preview/temp_folder.h"

namespace velkaro {

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    size_t got = 0;
    while (got < bytes) {
        // getrandom() may give fewer bytes than asked or be interrupted, so the loop goes on until
        // the buffer is full. Other failures throw: a token is never made from a buffer left half
        // zero.
        const ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("no random numbers from the system: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : buf) {
        // The high half comes first, so a byte of 0x3f gives "3f" and 16 bytes give 32 characters.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

namespace {

// Where the browser's file goes: $XDG_RUNTIME_DIR when it is the user's own
// (0700) folder, else "" (the preview's own folder).
std::string runtime_folder() {
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (run == nullptr || *run != '/') return "";
    struct stat st {};
    if (::stat(run, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return "";
    return run;
}

// What previews that were killed left: their folders, and the browser's
// files named as those.
bool remove_what_killed_previews_left(const std::string &parent) {
    const std::string run = runtime_folder();
    for (const std::string &name : TempFolder::remove_stale(parent))
        if (!run.empty()) std::remove((run + "/" + name + ".html").c_str());
    return true;
}

}  // namespace

struct PreviewServer::Impl {
    Impl(const ParsedArgs &args, const PreviewConfig &config_in)
        : config(config_in),
          swept(remove_what_killed_previews_left(config.temp_parent)),
          temp(config.temp_parent),
          state(args, temp),
          services{state, render, front, temp, config.command},
          front(random_hex(16), config.port, config.listen,
                [this](httplib::Server &svr) { add_routes(svr, services); }) {}

    PreviewConfig config;
    bool swept;
    TempFolder temp;
    PageState state;
    RenderJob render;
    RouteServices services;
    HttpFront front;
    std::mutex hold_m;
    std::condition_variable hold_cv;
    bool held = false, holding = false;
    bool stopped = false;
    std::string launcher;  // launcher_file(), once made
};

PreviewServer::PreviewServer(const ParsedArgs &args, const PreviewConfig &config)
    : impl_(std::make_unique<Impl>(args, config)) {}

PreviewServer::~PreviewServer() { stop(); }

void PreviewServer::start() { impl_->front.start(); }

void PreviewServer::stop() {
    Impl &m = *impl_;
    if (m.stopped) return;
    m.stopped = true;
    m.front.stop();
    m.render.stop();
    release_filter();
    m.state.close();
    // Everything made here: uploaded side files, staged pictures, the
    // browser's file.
    if (!m.launcher.empty()) std::remove(m.launcher.c_str());
    m.temp.remove();
}

int PreviewServer::port() const { return impl_->front.port(); }
const std::string &PreviewServer::token() const { return impl_->front.token(); }
bool PreviewServer::ipv6() const { return impl_->front.ipv6(); }

std::string PreviewServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token();
}

std::string PreviewServer::launcher_file() {
    Impl &m = *impl_;
    if (!m.launcher.empty()) return m.launcher;
    // The page's address with the token after '#': a browser never sends
    // that part to a server, nor in a Referer.
    const std::string page = "http://127.0.0.1:" + std::to_string(port()) + "/#token=" + token();
    const std::string html = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
                             "<meta http-equiv=\"refresh\" content=\"0; url=" + page + "\">\n"
                             "<title>velkaro preview</title>\n"
                             "<script>location.replace(\"" + page + "\");</script>\n"
                             "<p><a href=\"" + page + "\">Open the preview</a></p>\n";
    // $XDG_RUNTIME_DIR is the user's own (0700) while the user is logged
    // in; else the preview's folder (0700 too).  Named as the folder, so
    // that the next preview removes it with the folder if this one is
    // killed.
    const std::string run = runtime_folder();
    const std::string path = (run.empty() ? m.temp.path() : run) + "/" + m.temp.name() + ".html";
    write_whole(path, html);  // O_EXCL, mode 0600
    m.launcher = path;
    return path;
}

void PreviewServer::hold_filter() {
    Impl &m = *impl_;
    {
        std::lock_guard<std::mutex> lock(m.hold_m);
        m.held = true;
        m.holding = false;
    }
    m.state.filter().post([&m] {
        std::unique_lock<std::mutex> lock(m.hold_m);
        m.holding = true;
        m.hold_cv.notify_all();
        m.hold_cv.wait(lock, [&m] { return !m.held; });
    });
    std::unique_lock<std::mutex> lock(m.hold_m);
    m.hold_cv.wait(lock, [&m] { return m.holding; });
}

// Harmless when nothing is held, which is how stop() uses it.
void PreviewServer::release_filter() {
    Impl &m = *impl_;
    std::lock_guard<std::mutex> lock(m.hold_m);
    m.held = false;
    m.hold_cv.notify_all();
}

size_t PreviewServer::filter_waiting() const { return impl_->state.filter().waiting(); }
void PreviewServer::expire_filter_waits() { impl_->state.filter().expire_waits(); }

// --- velkaro preview -----------------------------------------------------------

namespace {

}  // namespace

int run_preview(const ParsedArgs &args) {
    if (args.positional.size() > 1) throw UsageError("preview takes one INPUT file");
    if (!args.positional.empty() && args.positional[0] == "-")
        throw UsageError("preview reads a file it can seek in, not standard input");
    PreviewConfig config;
    if (auto p = args.value("port")) {
        config.port = parse_int(*p, "--port");
        if (config.port < 1 || config.port > 65535) throw UsageError("--port needs a number from 1 to 65535");
    }
    auto listen = args.repeated.find("listen");
    if (listen != args.repeated.end()) config.listen = listen->second;
    // The media library's words on the preview's terminal, each once: the
    // page opens its clip again for a far frame, and says nothing new.
    auto said = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
    set_media_listener([said](MediaSays kind, const std::string &text) {
        {
            std::lock_guard<std::mutex> lock(said->first);
            if (!said->second.insert(text).second) return;
        }
        std::fprintf(stderr, "velkaro: %s: %s\n", kind == MediaSays::Note ? "note" : "warning", text.c_str());
    });

    // Before any thread of the server starts.
    StopSignals stops;

    PreviewServer server(args, config);
    server.start();
    for (const std::string &addr : config.listen)
        std::cerr << "velkaro: warning: also listening on " << addr << " port " << server.port()
                  << ": anyone who can reach it and has the token can use this preview\n";
    std::cerr << "velkaro: preview at " << server.address() << std::endl;
    if (!args.has("no-open") && display_present()) open_in_browser(server.launcher_file());

    const int sig = stops.wait_for_stop();
    server.stop();
    return 128 + sig;
}

}  // namespace velkaro
