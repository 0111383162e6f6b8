// velkaro: runs the filter plug-in from the command line, as the editor would.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "cli/commands.h"
#include "io/errors.h"
#include "cli/options.h"
#include "cli/render.h"
#include "cli/sheet.h"

#ifndef VELKARO_VERSION
#error "VELKARO_VERSION: the project's version, set by the build"
#endif

// Turns the command line into one call of a command's run function, whose return value becomes the
// exit status. A std::exception thrown on the way ends here, and the handler that takes it picks
// the status.
int main(int argc, char **argv) {
    using namespace velkaro;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "velkaro " VELKARO_VERSION "\n"
                     "Copyright (c) 2026 the Velkaro authors\n"
                     "MIT licence: free to use, change and pass on; no warranty.\n";
        return 0;
    }
    try {
        ParsedArgs args = parse_args(argc, argv);
        // Tested before the empty command: help asked for without one goes to standard output with
        // 0, not to standard error with 2.
        if (args.has("help") || args.command == "help") {
            std::cout << usage_text();
            return 0;
        }
        if (args.command.empty()) {
            std::cerr << usage_text();
            return 2;
        }
        if (args.command == "render") return run_render(args);
        if (args.command == "info") return run_info(args);
        if (args.command == "demo") return run_demo(args);
        if (args.command == "sheet") return run_sheet(args);
        throw UserError("unknown command '" + args.command + "' (see velkaro --help)");
    } catch (const Interrupted &e) {
        std::cerr << "velkaro: interrupted; no output written\n";
        // Interrupted derives from UserError, so its handler must stand first or a stop would end
        // with 2. SIGINT (2) gives 130, SIGTERM (15) 143.
        return 128 + e.signal;
    } catch (const UserError &e) {
        std::cerr << "velkaro: error: " << e.what() << '\n';
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "velkaro: error: " << e.what() << '\n';
        // Reached by exceptions outside UserError, such as std::bad_alloc.
        return 1;
    }
}
