// The preview's servers and the checks before every route (preview/http.h).
#include "preview/http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <exception>

#include "common/errors.h"
#include "preview/preview.h"

namespace velkaro {

using json = nlohmann::json;

namespace {

// Tells a machine without ::1 from one whose port is taken there: the zeroed address leaves the
// port 0, so the system picks a free one and a busy port cannot be why the bind fails.
bool ipv6_loopback_present() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Lengths that differ end it at once. Otherwise every byte is visited, and `d` gathers the
// differing bits by OR, so a difference once found stays: 'a' against 'b' leaves 3 in it, whatever
// follows.
bool equal_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// The strings in `j` must be valid UTF-8, since dump() throws on others.
void send_json(httplib::Response &res, int status, const json &j) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

// Holds the body to `cap` twice: by its declared length, before anything is read, and by the bytes
// that really come, which also covers a body sent without Content-Length. The bytes are added to
// `*body`, so the caller passes it empty.
bool read_body(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader, size_t cap,
               std::string *body) {
    if (req.has_header("Content-Length")) {
        const std::string len = req.get_header_value("Content-Length");
        const unsigned long long n = std::strtoull(len.c_str(), nullptr, 10);
        // A body of exactly `cap` bytes is taken: with a cap of 100, 100 passes and 101 gets the
        // 413.
        if (n > cap) {
            send_json(res, 413, {{"error", "the body is larger than " + std::to_string(cap) + " bytes"}});
            // The body is still unread on the connection; were it kept alive, those bytes would be
            // taken for the next request.
            res.set_header("Connection", "close");
            return false;
        }
    }
    bool over = false;
    reader([&](const char *data, size_t n) {
        // Checked before the append, so a piece that does not fit is dropped whole: with a cap of
        // 10 and 8 bytes held, a piece of 3 is refused and 8 stay. Returning false ends the
        // reading.
        if (body->size() + n > cap) {
            over = true;
            return false;
        }
        body->append(data, n);
        return true;
    });
    if (over) {
        send_json(res, 413, {{"error", "the body is larger than " + std::to_string(cap) + " bytes"}});
        res.set_header("Connection", "close");
        return false;
    }
    return true;
}

HttpFront::HttpFront(std::string token, int port, std::vector<std::string> listen,
                     std::function<void(httplib::Server &)> routes)
    : token_(std::move(token)), wanted_port_(port), listen_(std::move(listen)), routes_(std::move(routes)) {
    ConnectionLimits limits;
    limits.threads = kPreviewThreads;
    // Made before any server, since each GuardedServer is given a reference to it. The ports are
    // bound later, in start().
    connections_ = std::make_unique<Connections>(limits);
}

// The listening threads use the servers by plain pointer, and destroying a thread not yet joined
// would end the program.
HttpFront::~HttpFront() { stop(); }

// Handled means that the answer is already in `res` and no route runs; Unhandled lets the request
// go on to its route. The order matters: the Host is checked even for the shell, which then leaves
// before the token is asked for.
httplib::Server::HandlerResponse HttpFront::gate(const httplib::Request &req, httplib::Response &res) {
    using HR = httplib::Server::HandlerResponse;
    const std::string host_header = req.get_header_value("Host");
    // The whole header is compared, port included: on port 8080 "localhost:8080" is taken, while
    // "localhost", or another name that leads to the same address, is not.
    if (std::find(hosts_.begin(), hosts_.end(), host_header) == hosts_.end()) {
        send_json(res, 403, {{"error", "this server answers only at its own address (Host " + hosts_[0] + ")"}});
        return HR::Handled;
    }
    // The page's shell: the page takes the token from its address and
    // keeps it (never in a cookie).
    if (req.path == "/" && (req.method == "GET" || req.method == "HEAD") && req.params.empty()) return HR::Unhandled;
    // Every token given must be the one; at least one must be given.
    const bool in_header = req.has_header("X-Velkaro-Token"), in_address = req.has_param("token");
    if ((!in_header && !in_address) || (in_header && !equal_secret(req.get_header_value("X-Velkaro-Token"), token_)) ||
        (in_address && !equal_secret(req.get_param_value("token"), token_))) {
        send_json(res, 403, {{"error", "a request needs the preview's token (the header X-Velkaro-Token, or ?token=)"}});
        return HR::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        // A token in the header has already been found right, so this turns away a change whose
        // token came only in the address, which a plain link or form can carry; neither can set a
        // header.
        if (!equal_secret(req.get_header_value("X-Velkaro-Token"), token_)) {
            send_json(res, 403, {{"error", "a request that changes something needs the header X-Velkaro-Token"}});
            return HR::Handled;
        }
        // A request without Origin passes, since clients other than browsers need not send one.
        if (req.has_header("Origin") &&
            std::find(origins_.begin(), origins_.end(), req.get_header_value("Origin")) == origins_.end()) {
            send_json(res, 403, {{"error", "a request from another site's page"}});
            return HR::Handled;
        }
    }
    return HR::Unhandled;
}

// To be called before the bind, since the socket options are applied as the socket is made. It
// runs for each server made, also on a new attempt, so `routes_` must bear being called several
// times.
void HttpFront::setup(httplib::Server &svr) {
    // The library's default also sets SO_REUSEPORT, with which a second
    // server (another preview) could bind the same port and take some of
    // its connections: only SO_REUSEADDR here.  TCP_NODELAY (which the
    // accepted connections take from the listening socket): the library
    // writes a response's headers and its body apart, and a small body
    // would otherwise wait for the acknowledgement of the headers, which
    // the browser delays (about 40 ms a frame).
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // Its connections' deadlines, limits and threads: Connections.
    svr.set_payload_max_length(kPreviewMaskBodyMax);
    // gate() reads hosts_ and origins_ without a lock: bind_all() has filled them before any
    // server listens.
    svr.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) { return gate(req, res); });
    svr.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        // The page's address may carry ?token=; without this a browser could pass it on as the
        // Referer of further requests.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
    });
    // Called for statuses of 400 and above. An answer that already has a body, such as one from
    // send_json(), is left as it is.
    svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            if (res.status == 404)
                send_json(res, 404, {{"error", "no such page"}});
            else
                send_json(res, res.status, {{"error", "the request was refused"}});
        }
    });
    svr.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "failed";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        send_json(res, 500, {{"error", what}});
    });
    routes_(svr);
}

void HttpFront::add_host(const std::string &addr) {
    const std::string h = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(port_);
    hosts_.push_back(h);
    origins_.push_back("http://" + h);
}

void HttpFront::bind_all() {
    for (int attempt = 0; attempt < 8; ++attempt) {
        servers_.clear();
        auto v4 = std::make_unique<GuardedServer>(*connections_);
        setup(*v4);
        if (wanted_port_ > 0) {
            if (!v4->bind_to_port("127.0.0.1", wanted_port_))
                throw UserError("cannot listen on 127.0.0.1:" + std::to_string(wanted_port_) + " (in use?)");
            port_ = wanted_port_;
        } else {
            port_ = v4->bind_to_any_port("127.0.0.1");
            if (port_ <= 0) throw UserError("cannot listen on 127.0.0.1");
        }
        servers_.push_back(std::move(v4));
        auto v6 = std::make_unique<GuardedServer>(*connections_);
        setup(*v6);
        v6->set_address_family(AF_INET6);
        // Failing here is no error: with a port the user asked for, or without IPv6, has_ipv6_
        // just stays false.
        has_ipv6_ = v6->bind_to_port("::1", port_);
        if (has_ipv6_) {
            servers_.push_back(std::move(v6));
        } else if (wanted_port_ == 0 && ipv6_loopback_present()) {
            continue;  // the port is taken on ::1: another one for both
        }
        break;
    }
    // Built after the loop, once port_ no longer changes. The first entry is the one that gate()
    // names in its refusal.
    hosts_.clear();
    origins_.clear();
    add_host("127.0.0.1");
    add_host("::1");
    add_host("localhost");
    for (const std::string &addr : listen_) {
        auto extra = std::make_unique<GuardedServer>(*connections_);
        setup(*extra);
        if (addr.find(':') != std::string::npos) extra->set_address_family(AF_INET6);
        if (!extra->bind_to_port(addr, port_)) throw UserError("cannot listen on " + addr + " port " + std::to_string(port_));
        servers_.push_back(std::move(extra));
        add_host(addr);
    }
}

void HttpFront::start() {
    bind_all();
    for (auto &svr : servers_) svr->widen_backlog();
    std::vector<std::shared_ptr<std::atomic<bool>>> ended;
    for (auto &s : servers_) {
        httplib::Server *svr = s.get();
        // Set once listening returns, so that the wait below also ends for a server that failed at
        // once and never runs.
        auto end = std::make_shared<std::atomic<bool>>(false);
        ended.push_back(end);
        threads_.emplace_back([svr, end] {
            svr->listen_after_bind();
            *end = true;
        });
    }
    // Running before anyone may stop it: a stop that came before the
    // listening began would be lost.
    for (size_t i = 0; i < servers_.size(); ++i)
        while (!servers_[i]->is_running() && !*ended[i]) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The servers end before the connections, so that no accepted connection is handed over after
// connections_ has stopped. The destructor calls this again after an explicit stop; threads_ is
// then empty.
void HttpFront::stop() {
    for (auto &s : servers_) s->stop();
    for (auto &t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    connections_->stop();
}

}  // namespace velkaro
