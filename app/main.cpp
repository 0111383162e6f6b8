// velkaro: runs the filter plug-in from the command line, as the editor would.
#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "common/errors.h"
#include "cmdline/options.h"
#ifdef VELKARO_HAVE_MEDIA
#include "media/messages.h"
#endif
#ifdef VELKARO_HAVE_PREVIEW
#include "preview/preview.h"
#endif

#ifndef VELKARO_VERSION
#error "VELKARO_VERSION: the project's version, set by the build"
#endif

int main(int argc, char **argv) {
    using namespace velkaro;
    try {
        ParsedArgs args = parse_args(argc, argv);
#ifdef VELKARO_HAVE_MEDIA
        // The media library's words on standard error: its notes but under
        // --quiet, its warnings always.
        const bool quiet = args.has("quiet");
        set_media_listener([quiet](MediaSays kind, const std::string &text) {
            if (kind == MediaSays::Note && quiet) return;
            std::fprintf(stderr, "velkaro: %s: %s\n", kind == MediaSays::Note ? "note" : "warning", text.c_str());
        });
#endif
        if (args.has("version")) {
            std::cout << "velkaro " VELKARO_VERSION "\n"
                         "Copyright (c) 2026 the Velkaro authors\n"
                         "MIT licence: free to use, change and pass on; no warranty.\n";
            return 0;
        }
        if (args.has("help") || args.command == "help") {
            // `velkaro render --help` and `velkaro help render`: that
            // command's own help.
            std::string which = args.command;
            if (which == "help") {
                if (args.positional.size() > 1) throw UsageError("help takes one COMMAND");
                which = args.positional.empty() ? "" : args.positional[0];
            }
            std::cout << (which.empty() ? usage_text() : command_usage_text(which));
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
        if (args.command == "join") return run_join(args);
#ifdef VELKARO_HAVE_PREVIEW
        if (args.command == "preview") return run_preview(args);
#endif
        throw UsageError("unknown command '" + args.command + "' (see velkaro --help)");
    } catch (const Interrupted &e) {
        std::cerr << "velkaro: " << stop_message(e.signal) << '\n';
        return 128 + e.signal;
    } catch (const UsageError &e) {
        // The command line can't be carried out as given.
        std::cerr << "velkaro: error: " << e.what() << '\n';
        return 2;
    } catch (const std::exception &e) {
        // A failure that a stop caused (a wait the signal cut short) is the
        // stop's.
        if (const int sig = interrupt_signal()) {
            std::cerr << "velkaro: " << stop_message(sig) << '\n';
            return 128 + sig;
        }
        // Failed while working (UserError and everything else).
        std::cerr << "velkaro: error: " << e.what() << '\n';
        return 1;
    }
}
