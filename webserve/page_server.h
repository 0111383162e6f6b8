// The page's own server: the files of one folder, on 127.0.0.1, GET and HEAD
// only, with the policy of the page's index.html sent as a header on every
// answer (a Worker takes its policy from its own response, not the page's).
#ifndef VELKARO_WEBSERVE_PAGE_SERVER_H
#define VELKARO_WEBSERVE_PAGE_SERVER_H

#include <memory>
#include <string>

namespace velkaro {

// The Content-Security-Policy of a page's <meta http-equiv> in `html`, or ""
// where it has none.
std::string page_policy(const std::string &html);

// The policy sent where the page names none: nothing but its own files, no
// connection out.
extern const char *const kDefaultPagePolicy;

// The file under `root` that the request path `path` (decoded, starting
// with '/') names, or "" where it names none that may be served: a path
// with "..", ".", an empty or hidden part (".git"), a folder, a file that is
// not a regular one, or anything whose real place (links followed) is
// outside `root`.  "/" names index.html.
std::string page_file(const std::string &root, const std::string &path);

class PageServer {
public:
    // UserError where `root` holds no index.html.
    explicit PageServer(const std::string &root);
    ~PageServer();
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    // Binds 127.0.0.1 at `port` (0: a free one) and serves on threads of its
    // own; UserError where the port is taken.
    void start(int port);
    void stop();
    int port() const;
    // http://127.0.0.1:PORT/
    std::string address() const;
    const std::string &root() const;
    const std::string &policy() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro

#endif
