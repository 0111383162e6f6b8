// The page's own server (webserve/page_server.h): one folder's files, looked
// up part by part, never a listing, never a file whose real place is outside
// the folder.
#include "webserve/page_server.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "common/errors.h"

namespace velkaro {

const char *const kDefaultPagePolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; style-src 'self'; "
    "img-src 'self' blob: data:; media-src 'self' blob:; connect-src 'none'; form-action 'none'; base-uri 'none'";

namespace {

// The largest file served: the page's biggest is its library, under 1 MB.
constexpr std::streamoff kLargestFile = 256 * 1024 * 1024;

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy is also
// right in the original; page_policy relies on that.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// realpath(3), or "" where the path is not there.
std::string real_path(const std::string &path) {
    // With a null buffer realpath allocates the result itself, so it has to be freed here once
    // copied.
    char *r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return "";
    std::string out = r;
    std::free(r);
    return out;
}

bool regular_file(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char *type_of(const std::string &file) {
    struct Type {
        const char *ext, *type;
    };
    static const Type types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".wasm", "application/wasm"}, {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"},
    };
    // Whichever of '.' and '/' comes last decides: "/p/x.min.js" gives ".js", while "/p.d/LICENSE"
    // stops at the slash, so a dot in a folder's name is not taken for an extension.
    const size_t dot = file.find_last_of("./");
    if (dot != std::string::npos && file[dot] == '.') {
        const std::string ext = lower(file.substr(dot));
        for (const Type &t : types)
            if (ext == t.ext) return t.type;
    }
    // Licence files and the like: shown as text, never run.
    if (file.find('.', file.find_last_of('/') + 1) == std::string::npos) return "text/plain; charset=utf-8";
    // A name with a dot but an extension outside the table, such as "a.map", ends here.
    return "application/octet-stream";
}

}  // namespace

std::string page_policy(const std::string &html) {
    // <meta http-equiv="Content-Security-Policy" content="...">, in any case.
    const std::string low = lower(html);
    // The first tag that passes every test wins; a tag that fails one is skipped and the search
    // resumes just after its start.
    for (size_t at = low.find("<meta"); at != std::string::npos; at = low.find("<meta", at + 1)) {
        const size_t end = low.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = low.substr(at, end - at);
        // An exact text match: the attribute counts only with double quotes and no spaces around
        // '='.
        if (tag.find("http-equiv=\"content-security-policy\"") == std::string::npos) continue;
        const size_t c = tag.find("content=\"");
        if (c == std::string::npos) continue;
        // The 9 is the length of content=" and `at + c` turns an offset in the tag into one in the
        // page. With the tag at 100 and the attribute 43 into it, the value starts at 152.
        const size_t from = at + c + 9;
        // Read from `html`, not `low`, so the policy keeps its letter case. A closing quote beyond
        // the tag's end means the value was not closed inside it.
        const size_t to = html.find('"', from);
        if (to == std::string::npos || to > end) continue;
        std::string policy = html.substr(from, to - from);
        // One header line: the attribute's line breaks become spaces.
        for (char &ch : policy)
            if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
        return policy;
    }
    return "";
}

std::string page_file(const std::string &root, const std::string &path) {
    // A NUL would cut the name short at c_str(), so the path checked below would not be the one
    // opened.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return "";
    const std::string wanted = path == "/" ? "/index.html" : path;
    // Part by part: no empty, ".", ".." or hidden part, so no way up and no
    // folder ("/lib/" ends in an empty part).
    for (size_t at = 1; at <= wanted.size();) {
        size_t slash = wanted.find('/', at);
        if (slash == std::string::npos) slash = wanted.size();
        const std::string part = wanted.substr(at, slash - at);
        if (part.empty() || part[0] == '.') return "";
        // After the last part this is size + 1, which ends the loop. For "/lib/" (size 5) it is 5
        // after "lib", so the loop runs once more and meets the empty part.
        at = slash + 1;
    }
    const std::string real_root = real_path(root);
    if (real_root.empty()) return "";
    const std::string real = real_path(real_root + wanted);
    // The slash is part of the comparison: with the root "/srv/page", a file really at
    // "/srv/page-old/x" shares the first letters but is refused.
    if (real.empty() || real.compare(0, real_root.size() + 1, real_root + "/") != 0) return "";
    if (!regular_file(real)) return "";
    return real;
}

// Keeps httplib out of the header. The handlers and the thread hold pointers to this object, so it
// must stay at one address until the thread is joined.
struct PageServer::Impl {
    std::string root;
    std::string policy;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Set by start and cleared by stop, so the destructor's stop after an explicit one does
    // nothing.
    bool started = false;
    std::atomic<bool> ended{false};  // the listening thread is done

    void routes() {
        // The library's default also sets SO_REUSEPORT, with which another
        // server could bind the same port and take some of its connections.
        server.set_socket_options([](socket_t sock) {
            // SO_REUSEADDR lets a restarted server bind its port while old connections are still
            // in TIME_WAIT.
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_read_timeout(5, 0);
        server.set_write_timeout(10, 0);
        server.set_payload_max_length(64 * 1024);
        server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            using HR = httplib::Server::HandlerResponse;
            if (req.method != "GET" && req.method != "HEAD") {
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
                res.set_content("only GET and HEAD\n", "text/plain; charset=utf-8");
                return HR::Handled;
            }
            // Only this machine's own names: a page elsewhere whose name
            // was pointed at 127.0.0.1 does not read these files.
            const std::string host = req.get_header_value("Host");
            const std::string p = ":" + std::to_string(port);
            if (host != "127.0.0.1" + p && host != "localhost" + p) {
                res.status = 403;
                res.set_content("not this server's address\n", "text/plain; charset=utf-8");
                return HR::Handled;
            }
            return HR::Unhandled;
        });
        server.set_post_routing_handler([this](const httplib::Request &, httplib::Response &res) {
            res.set_header("Content-Security-Policy", policy);
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_header("Cross-Origin-Resource-Policy", "same-origin");
            res.set_header("Cache-Control", "no-cache");
        });
        server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            // The file handler sets 404 without a body; the text is added here, and a body already
            // set is kept.
            if (res.body.empty() && res.status == 404) res.set_content("no such file\n", "text/plain; charset=utf-8");
        });
        // httplib sends HEAD requests through the Get handlers as well, so this one route covers
        // both methods.
        server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
            const std::string file = page_file(root, req.path);
            if (file.empty()) {
                res.status = 404;
                return;
            }
            // Read afresh for each request, so an edited file shows without a restart. The policy
            // is different: it stays as the constructor found it.
            std::ifstream in(file, std::ios::binary);
            in.seekg(0, std::ios::end);
            // A failed open or seek becomes -1 and is answered 404; a file above the limit gets
            // 500.
            const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
            if (size < 0 || size > kLargestFile) {
                res.status = size < 0 ? 404 : 500;
                return;
            }
            in.seekg(0);
            std::string body(static_cast<size_t>(size), '\0');
            // An empty file skips the read and goes out as an empty body. A short read, as when
            // the file shrank after it was measured, fails the stream and gives 500 instead of
            // zero padding.
            if (size > 0 && !in.read(&body[0], size)) {
                res.status = 500;
                res.set_content("cannot read the file\n", "text/plain; charset=utf-8");
                return;
            }
            res.set_content(std::move(body), type_of(file));
        });
    }
};

PageServer::PageServer(const std::string &root) : impl_(std::make_unique<Impl>()) {
    impl_->root = real_path(root);
    if (impl_->root.empty()) throw UserError("no page folder " + root);
    const std::string index = impl_->root + "/index.html";
    if (!regular_file(index)) throw UserError("no page in " + root + " (it has no index.html)");
    std::ifstream in(index, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    impl_->policy = page_policy(text.str());
    if (impl_->policy.empty()) impl_->policy = kDefaultPagePolicy;
    impl_->routes();
}

// The thread must be joined before Impl goes: destroying a joinable std::thread ends the program.
PageServer::~PageServer() { stop(); }

void PageServer::start(int port) {
    Impl &m = *impl_;
    // Binding happens here, apart from listening, so a taken port is thrown to the caller and not
    // lost in the thread.
    if (port > 0) {
        if (!m.server.bind_to_port("127.0.0.1", port))
            throw UserError("cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)");
        m.port = port;
    } else {
        m.port = m.server.bind_to_any_port("127.0.0.1");
        if (m.port <= 0) throw UserError("cannot listen on 127.0.0.1");
    }
    m.thread = std::thread([&m] {
        m.server.listen_after_bind();
        // Set however listening ends, even at once by failure, so the wait below cannot hang on a
        // server that never runs.
        m.ended = true;
    });
    m.started = true;
    // Running before anyone may stop it: a stop before the listening began
    // would be lost.
    while (!m.server.is_running() && !m.ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PageServer::stop() {
    Impl &m = *impl_;
    if (!m.started) return;
    m.started = false;
    m.server.stop();
    if (m.thread.joinable()) m.thread.join();
}

int PageServer::port() const { return impl_->port; }
std::string PageServer::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }
const std::string &PageServer::root() const { return impl_->root; }
const std::string &PageServer::policy() const { return impl_->policy; }

}  // namespace velkaro
