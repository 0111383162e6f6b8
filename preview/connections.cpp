// The preview's connections between their requests (preview/connections.h).
#include "preview/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velkaro {

using Clock = std::chrono::steady_clock;

// One connection on its way round: add() puts it in incoming_, the watcher moves it to its own
// list until a request's headers are whole, ready_ passes it to an answering thread, and that
// thread closes it or returns it to incoming_. One holder at a time works on it, so its fields
// have no lock of their own; m_ guards the two queues where it changes hands.
struct Connections::Conn {
    int fd = -1;
    GuardedServer *server = nullptr;
    std::string in;           // read and not yet taken by a request
    bool answered = false;    // has had a request answered
    bool started = false;     // the current request's first byte has come
    Clock::time_point since;  // when it began to wait
    Clock::time_point deadline;
    int requests = 0;
};

namespace {

// The blank line ends the headers. A body may still be on its way; the answering thread reads it
// through ConnStream.
bool headers_whole(const std::string &in) { return in.find("\r\n\r\n") != std::string::npos; }

// A time already past gives 0, so poll returns at once. The cap of a minute keeps the value well
// inside an int, and the watcher simply works out the wait again.
int millis_until(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

// The library reads through this: first what the watcher read, then the
// socket.  Writes are gathered and go out together at the end of the answer
// (or when they grow large).
class ConnStream : public httplib::Stream {
public:
    ConnStream(Connections::Conn &c, const ConnectionLimits &limits) : c_(c), limits_(limits) {}

    bool is_readable() const override {
        // Bytes the watcher has already taken no longer show in poll, so without this a request
        // that is fully here would wait for the timeout.
        if (!c_.in.empty()) return true;
        pollfd p{c_.fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limits_.read.count())) > 0;
    }
    bool is_writable() const override {
        pollfd p{c_.fd, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(limits_.write.count())) > 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    }
    ssize_t read(char *ptr, size_t size) override {
        if (!c_.in.empty()) {
            const size_t n = std::min(size, c_.in.size());
            std::memcpy(ptr, c_.in.data(), n);
            c_.in.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        // The client may be waiting for what is gathered here before it sends more, so that goes
        // out before this side waits.
        if (!flush()) return -1;
        if (!is_readable()) return -1;
        for (;;) {
            const ssize_t n = ::recv(c_.fd, ptr, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    // Reports the bytes as written once they are gathered; a failed send shows up at a later
    // flush.
    ssize_t write(const char *ptr, size_t size) override {
        out_.append(ptr, size);
        if (out_.size() >= 256 * 1024 && !flush()) return -1;
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    socket_t socket() const override { return c_.fd; }

    bool flush() {
        size_t done = 0;
        while (done < out_.size()) {
            // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that could
            // end the process. With MSG_DONTWAIT a full socket buffer gives EAGAIN, and
            // is_writable then waits up to limits_.write. That limit covers one wait, not the
            // whole answer, so a slow client that keeps reading is not cut off.
            const ssize_t n = ::send(c_.fd, out_.data() + done, out_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_writable()) continue;
            out_.clear();
            return false;
        }
        out_.clear();
        return true;
    }

private:
    // Leaves ip empty and port 0 when the call fails. A family other than IPv4 or IPv6 gives the
    // same.
    void address(bool local, std::string &ip, int &port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if ((local ? ::getsockname(c_.fd, reinterpret_cast<sockaddr *>(&a), &len)
                   : ::getpeername(c_.fd, reinterpret_cast<sockaddr *>(&a), &len)) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {0};
        if (a.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    Connections::Conn &c_;
    const ConnectionLimits &limits_;
    std::string out_;
};

// The library's accepting thread hands each connection on at once.
class HandOn : public httplib::TaskQueue {
public:
    // Runs the task on the accepting thread itself, which is quick because
    // process_and_close_socket just queues the connection.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

GuardedServer::GuardedServer(Connections &connections) : connections_(connections) {
    new_task_queue = [] { return new HandOn; };
}

// Despite its name it leaves the socket open: Connections owns it from here and closes it. The
// connection keeps a plain pointer to this server, which must outlive it.
bool GuardedServer::process_and_close_socket(socket_t sock) {
    connections_.add(this, sock);
    return true;
}

// `last` tells the library to close after this answer. True means that the connection may carry
// another request.
bool GuardedServer::serve_one(httplib::Stream &stream, bool last) {
    bool closed = false;
    const bool ok = process_request(stream, last, closed, nullptr);
    return ok && !closed && !last;
}

void GuardedServer::widen_backlog() {
    const socket_t sock = svr_sock_;
    // On a socket that already listens, this just changes the length of its queue.
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

Connections::Connections(const ConnectionLimits &limits) : limits_(limits) {
    // Made before the threads start, since the watcher polls it and the answering threads write to
    // it. Being non-blocking, it never holds up wake().
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::runtime_error("cannot make an eventfd");
    watcher_ = std::thread([this] { watch(); });
    for (int i = 0; i < limits_.threads; ++i) answerers_.emplace_back([this] { answer(); });
}

Connections::~Connections() {
    // The threads must be joined before wake_fd_ is closed, as they use it until they end.
    stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Several wakes before the watcher reads add up in the one counter. That is enough, because the
// watcher takes the whole of incoming_ each round.
void Connections::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Connections::close_conn(const std::shared_ptr<Conn> &c) {
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
}

void Connections::add(GuardedServer *server, int fd) {
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->server = server;
    c->since = Clock::now();
    c->deadline = c->since + limits_.headers;  // a new connection sends at once
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        incoming_.push_back(c);
    }
    wake();
}

void Connections::watch() {
    std::list<std::shared_ptr<Conn>> watched;  // the oldest first
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Conn>> polled;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stopping_) break;
            for (auto &c : incoming_) {
                // Too many connections whose headers are not whole: the one
                // that has waited longest goes.
                if (!c->answered) {
                    // Counts connections with no answer yet and those partway through a request;
                    // idle ones between requests are left out. With a limit of 2 and two such
                    // waiting, a new arrival closes the older and takes its place.
                    size_t incomplete = 0;
                    for (const auto &w : watched) incomplete += !w->answered || w->started;
                    if (incomplete >= limits_.incomplete) {
                        auto oldest = std::find_if(watched.begin(), watched.end(),
                                                   [](const std::shared_ptr<Conn> &w) { return !w->answered || w->started; });
                        if (oldest != watched.end()) {
                            close_conn(*oldest);
                            watched.erase(oldest);
                        }
                    }
                }
                if (watched.size() >= limits_.watched) {
                    close_conn(watched.front());
                    watched.pop_front();
                }
                watched.push_back(c);
            }
            incoming_.clear();
        }
        // Slot 0 is the eventfd, so polled[i] belongs to fds[i + 1]. The copy in `polled` lets the
        // loop below take entries out of `watched`.
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        polled.clear();
        Clock::time_point next = Clock::now() + std::chrono::seconds(60);
        for (const auto &c : watched) {
            fds.push_back(pollfd{c->fd, POLLIN, 0});
            polled.push_back(c);
            next = std::min(next, c->deadline);
        }
        const int n = ::poll(fds.data(), fds.size(), millis_until(next));
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t v = 0;
            // Sets the counter back to 0; otherwise poll would return at once every round.
            [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &v, sizeof v);
        }
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < polled.size(); ++i) {
            const std::shared_ptr<Conn> &c = polled[i];
            bool done = false, whole = false;
            if (fds[i + 1].revents & (POLLIN | POLLERR | POLLHUP)) {
                char buf[4096];
                const ssize_t got = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
                if (got > 0) {
                    // The deadline is set at the first byte and not moved by later ones, so
                    // sending a byte at a time gains nothing. A new connection has limits_.headers
                    // to begin and as long again to finish.
                    if (!c->started) {
                        c->started = true;
                        c->deadline = now + limits_.headers;
                    }
                    c->in.append(buf, static_cast<size_t>(got));
                    // Searches all that has come, since the end mark may be split between two
                    // reads.
                    whole = headers_whole(c->in);
                    done = !whole && c->in.size() > limits_.header_bytes;
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    done = true;
                }
            }
            if (!whole && !done && now >= c->deadline) done = true;  // too slow, or idle too long
            if (whole || done) {
                // Taken out before it is handed on, because an answering thread may start on it as
                // soon as it is in ready_.
                watched.remove(c);
                if (done) {
                    close_conn(c);
                } else {
                    std::lock_guard<std::mutex> lock(m_);
                    ready_.push_back(c);
                    ready_cv_.notify_one();
                }
            }
        }
    }
    for (auto &c : watched) close_conn(c);
}

void Connections::answer() {
    for (;;) {
        std::shared_ptr<Conn> c;
        {
            std::unique_lock<std::mutex> lock(m_);
            ready_cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
            if (stopping_) return;
            c = ready_.front();
            ready_.pop_front();
        }
        ConnStream stream(*c, limits_);
        bool keep = true;
        // Requests already whole in c->in are answered here: the watcher looks at a connection
        // when new bytes come, and for these none may.
        do {
            // The count stays with the connection across its trips to the watcher. With a limit of
            // 100, the hundredth request is served as the last.
            keep = c->server->serve_one(stream, ++c->requests >= limits_.requests);
            // flush() stands first so that the answer goes out even when the connection is to
            // close.
            keep = stream.flush() && keep;
        } while (keep && headers_whole(c->in));
        if (!keep) {
            close_conn(c);
            continue;
        }
        // Back to the watcher for its next request.
        c->answered = true;
        // Left-over bytes are the start of the next request, which gets the time for headers, not
        // the longer or shorter idle time.
        c->started = !c->in.empty();
        c->since = Clock::now();
        c->deadline = c->since + (c->started ? limits_.headers : limits_.idle);
        {
            std::lock_guard<std::mutex> lock(m_);
            // At this point the connection is in no list, so stop() would not find it and this
            // thread has to close it.
            if (stopping_) {
                close_conn(c);
                continue;
            }
            incoming_.push_back(c);
        }
        wake();
    }
}

// Must not be called from the watcher or an answering thread, which would then join itself.
// Answers under way are finished before it returns.
void Connections::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_ && !watcher_.joinable()) return;
        stopping_ = true;
        ready_cv_.notify_all();
    }
    // The condition variable reaches the answering threads; the watcher sleeps in poll and needs
    // the eventfd.
    wake();
    if (watcher_.joinable()) watcher_.join();
    for (auto &t : answerers_)
        if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(m_);
    // With the threads gone, nothing else will take what is still queued. The watcher has closed
    // its own list.
    for (auto &c : incoming_) close_conn(c);
    for (auto &c : ready_) close_conn(c);
    incoming_.clear();
    ready_.clear();
}

}  // namespace velkaro
