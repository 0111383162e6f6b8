// `velkaro web`: serves the page (the filter in the browser) on this machine
// and opens it.
#ifndef VELKARO_WEBSERVE_WEB_H
#define VELKARO_WEBSERVE_WEB_H

#include <string>

#include "cmdline/options.h"

namespace velkaro {

// The page's folder: --page DIR, else the one installed beside the program
// (../share/velkaro/web from its bin/), else a build tree's
// (build-wasm/web/page beside the program's build folder).  UserError
// where none holds an index.html.
std::string find_page_folder(const ParsedArgs &args);

// Serves until SIGINT, SIGTERM or SIGHUP and returns 128 + the signal.
int run_web(const ParsedArgs &args);

}  // namespace velkaro

#endif
