// The preview's HTTP side: the servers on the loopback addresses (and any
// --listen one) on one port, their limits, and the checks every request
// passes before its route: its Host, its token (in the header
// X-Velkaro-Token, or ?token= in the address: no cookie carries it, since
// a browser sends a host's cookies to every port of it), and for changes the
// token's header and its own origin.  The page's own shell ("/", holding no
// secret) is served to anyone at the server's own address.
#ifndef VELKARO_PREVIEW_HTTP_H
#define VELKARO_PREVIEW_HTTP_H

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "preview/connections.h"

namespace velkaro {

class HttpFront {
public:
    // `routes` adds the routes to each server made.
    HttpFront(std::string token, int port, std::vector<std::string> listen,
              std::function<void(httplib::Server &)> routes);
    ~HttpFront();
    HttpFront(const HttpFront &) = delete;
    HttpFront &operator=(const HttpFront &) = delete;

    // Binds every address and serves on threads of its own.
    void start();
    // Stops serving and waits for the servers' threads.
    void stop();

    int port() const { return port_; }
    bool ipv6() const { return has_ipv6_; }
    const std::string &token() const { return token_; }

private:
    httplib::Server::HandlerResponse gate(const httplib::Request &req, httplib::Response &res);
    void setup(httplib::Server &svr);
    void add_host(const std::string &addr);
    void bind_all();

    const std::string token_;
    const int wanted_port_;
    const std::vector<std::string> listen_;
    const std::function<void(httplib::Server &)> routes_;

    std::unique_ptr<Connections> connections_;
    std::vector<std::unique_ptr<GuardedServer>> servers_;
    std::vector<std::thread> threads_;
    std::vector<std::string> hosts_;    // Host headers taken
    std::vector<std::string> origins_;  // Origin headers taken
    int port_ = 0;
    bool has_ipv6_ = false;
};

// Compares two secrets in a time that does not depend on where they differ.
bool equal_secret(const std::string &a, const std::string &b);

void send_json(httplib::Response &res, int status, const nlohmann::json &j);

// The body, up to `cap` bytes; false with 413 answered beyond it (before the
// rest is read).
bool read_body(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader, size_t cap,
               std::string *body);

}  // namespace velkaro

#endif
