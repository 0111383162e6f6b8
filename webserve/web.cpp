// `velkaro web` (webserve/web.h): finds the page, serves it on 127.0.0.1,
// prints its address, opens it where a display is present, and waits for
// the stop signals.
#include "launch/spawn.h"
#include "webserve/web.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "control/plugin_file.h"
#include "webserve/page_server.h"

#ifndef VELKARO_PAGE_FROM_BIN
#error "VELKARO_PAGE_FROM_BIN: where the package puts the page, from its bin/"
#endif

// Carries out the web command: run_web checks the arguments, has find_page_folder choose a folder,
// then keeps a PageServer running until a stop signal arrives. Wrong usage and a missing page are
// thrown as errors before the server starts.
extern char **environ;

namespace velkaro {

namespace {

// The same test that PageServer's constructor makes, so a folder chosen here is one it accepts.
bool page_in(const std::string &folder) {
    struct stat st {};
    return ::stat((folder + "/index.html").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string find_page_folder(const ParsedArgs &args) {
    // A named folder is final: if it fails a check the error is thrown, with no fallback to the
    // folders near the program.
    if (auto named = args.value("page")) {
        struct stat st {};
        if (::stat(named->c_str(), &st) != 0) throw UserError("no page folder " + *named);
        if (!S_ISDIR(st.st_mode)) throw UsageError("--page " + *named + " is not a folder");
        if (!page_in(*named)) throw UserError("no page in " + *named + " (it has no index.html)");
        return *named;
    }
    const std::string bin = program_folder();
    const std::vector<std::string> folders = {
        bin + "/" VELKARO_PAGE_FROM_BIN,       // installed: /usr/bin -> /usr/share/velkaro/web
        bin + "/../../build-wasm/web/page",    // built: build/bin -> build-wasm/web/page beside it
    };
    // The order matters: with both present, the installed page wins over the built one.
    for (const std::string &f : folders)
        if (page_in(f)) return f;
    throw UserError("cannot find the page near " + bin + " (build it as docs/web.md says, or give one with --page DIR)");
}

int run_web(const ParsedArgs &args) {
    if (!args.positional.empty())
        throw UsageError("web takes no INPUT: open the clip on the page (nothing leaves this machine)");
    // 0 asks start for a free port. It is only the default: a typed "--port 0" is refused below.
    int port = 0;
    if (auto p = args.value("port")) {
        port = parse_int(*p, "--port");
        if (port < 1 || port > 65535) throw UsageError("--port needs a number from 1 to 65535");
    }
    const std::string folder = find_page_folder(args);

    // Before any thread of the server starts.
    StopSignals stops;

    PageServer server(folder);
    server.start(port);
    // The address is known only after start, since a free port is chosen there.
    std::cerr << "velkaro: page of " << server.root() << " at " << server.address() << " until Ctrl-C" << std::endl;
    // By now start has waited for the server to run, so the browser's first request finds it
    // listening.
    if (!args.has("no-open") && display_present()) open_in_browser(server.address());

    const int sig = stops.wait_for_stop();
    server.stop();
    // SIGINT (2) gives 130 and SIGTERM (15) gives 143, as shells report a program ended by a
    // signal.
    return 128 + sig;
}

}  // namespace velkaro
