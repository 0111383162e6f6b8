// The preview's connections, before and between their requests: a
// connection's request headers are read by one watching thread, whole within
// a short deadline, before one of the threads that answer takes it, so that
// slow or idle connections hold no thread; those whose headers are not yet
// whole count against a small limit of their own (the oldest goes first).
// Each answer goes out in one write where it fits one.
#ifndef VELKARO_PREVIEW_CONNECTIONS_H
#define VELKARO_PREVIEW_CONNECTIONS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace velkaro {

class Connections;

// A server whose accepted connections go to `Connections`, not to threads
// of its own.
class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(Connections &connections);
    // Answers one request read from `stream`; false when the connection is
    // to end (`last`: it ends after this one anyway).
    bool serve_one(httplib::Stream &stream, bool last);
    // After binding: a backlog of connections not yet accepted as long as
    // the system allows (the library's is 5, and a burst of connections
    // beyond it waits a second or more to be let in).
    void widen_backlog();

private:
    bool process_and_close_socket(socket_t sock) override;
    Connections &connections_;
};

struct ConnectionLimits {
    std::chrono::milliseconds headers{2000};   // from a request's first byte to its headers' end
    std::chrono::milliseconds idle{5000};      // a kept-alive connection waiting for its next request
    std::chrono::milliseconds read{5000};      // each read of a body
    std::chrono::milliseconds write{10000};    // each write of an answer
    size_t incomplete = 16;                    // connections whose headers are not yet whole
    size_t watched = 256;                      // all connections between requests
    size_t header_bytes = 16 * 1024;           // a request's headers
    int requests = 100;                        // on one connection
    int threads = 8;                           // that answer
};

class Connections {
public:
    explicit Connections(const ConnectionLimits &limits);
    ~Connections();
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;

    // A new connection, accepted by `server`.
    void add(GuardedServer *server, int fd);
    // Closes every connection waiting, lets each answer being made end, and
    // ends the threads.
    void stop();

    struct Conn;

private:
    void watch();
    void answer();
    void wake();
    void close_conn(const std::shared_ptr<Conn> &c);

    const ConnectionLimits limits_;
    std::mutex m_;
    std::condition_variable ready_cv_;
    std::vector<std::shared_ptr<Conn>> incoming_;  // to be watched
    std::deque<std::shared_ptr<Conn>> ready_;      // headers whole: to be answered
    bool stopping_ = false;
    int wake_fd_ = -1;
    std::thread watcher_;
    std::vector<std::thread> answerers_;
};

}  // namespace velkaro

#endif
