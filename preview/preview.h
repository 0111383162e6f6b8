// `velkaro preview`: a local web page with the settings window's controls
// beside the filtered frame of the user's clip, and the address's API that
// the page (and scripts) use.  The server listens on the loopback addresses
// only unless --listen names another, and answers only requests that carry
// its token.
#ifndef VELKARO_PREVIEW_PREVIEW_H
#define VELKARO_PREVIEW_PREVIEW_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/options.h"

namespace velkaro {

// The whole of `velkaro preview`: serves until SIGINT, SIGTERM or SIGHUP and
// returns 128 + the signal.
int run_preview(const ParsedArgs &args);

// Limits of the server, by what they guard.
constexpr size_t kPreviewMaskBodyMax = 32u * 1024 * 1024;  // the plug-in reads the first 16 MiB
constexpr size_t kPreviewSeqBodyMax = 16u * 1024 * 1024;
constexpr size_t kPreviewJsonBodyMax = 64u * 1024;
constexpr int kPreviewThreads = 8;            // requests served at once, per address
constexpr int kPreviewQueueSeconds = 10;      // the longest a request waits for the filter
// Decoded source frames kept: at most this many, and at most this many bytes.
constexpr size_t kPreviewCacheFrames = 8;
constexpr size_t kPreviewCacheBytes = 256u * 1024 * 1024;

struct PreviewConfig {
    int port = 0;                     // 0: a free one
    std::vector<std::string> listen;  // addresses besides the loopback ones
    // The velkaro command that renders (a child of the server); empty: this
    // very program.
    std::string command;
    // Where uploaded side files and staged pictures go; empty: a folder of
    // its own under $TMPDIR (or /tmp).
    std::string temp_parent;
};

// The server, from the command line's settings (`args` as `velkaro preview`
// takes it).  Throws as the command does for a bad command line, input or
// side file.
class PreviewServer {
public:
    PreviewServer(const ParsedArgs &args, const PreviewConfig &config);
    ~PreviewServer();
    PreviewServer(const PreviewServer &) = delete;
    PreviewServer &operator=(const PreviewServer &) = delete;

    // Binds every address and serves on threads of its own.
    void start();
    // Stops serving, stops a render it started, removes what it made.
    void stop();

    int port() const;
    const std::string &token() const;
    // http://127.0.0.1:PORT/?token=TOKEN
    std::string address() const;
    // The file to hand a browser: an HTML file that only the user can read
    // (mode 0600, in $XDG_RUNTIME_DIR, else in the preview's own folder),
    // which sends the browser on to the page with the token.  Its path is
    // all that goes on the opener's command line, where every user of the
    // machine can read it.  Made once; removed by stop().
    std::string launcher_file();
    // Whether ::1 is served too.
    bool ipv6() const;

    // For the tests: holds the filter thread (a job that waits until
    // released), tells how many requests wait for it, and ends their waits
    // as if the time had run out.
    void hold_filter();
    void release_filter();
    size_t filter_waiting() const;
    void expire_filter_waits();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A random token of `bytes` bytes from the system's random source, in hex.
std::string random_hex(size_t bytes);

}  // namespace velkaro

#endif
