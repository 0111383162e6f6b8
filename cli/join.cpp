// `velkaro join PART... -o OUTPUT [--streams-from INPUT]`: the parts of a
// render made with --chunk K/N, put together again without encoding their
// video anew (media/parts.h); `velkaro join --status FOLDER`: which of them
// are done.
#include <chrono>
#include <cstdio>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "common/errors.h"
#include "io/output_file.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/parts.h"
#endif

namespace velkaro {

int run_join(const ParsedArgs &args) {
#ifdef VELKARO_HAVE_MEDIA
    // --status FOLDER: how far a render in parts has come; exit 0 when
    // every part is done, 1 while some are missing or partial.
    if (const auto folder = args.value("status")) {
        if (args.value("o") || !args.positional.empty() || args.value("streams-from"))
            throw UsageError("join --status FOLDER takes no parts, -o or --streams-from: it only looks");
        if (!is_folder(*folder)) throw UsageError("join --status needs the folder of the parts, not " + *folder);
        InterruptGuard interrupt_guard;
        std::string report;
        const bool done = part_status(*folder, &report);
        std::fputs(report.c_str(), stdout);
        return done ? 0 : 1;
    }
    const auto output = args.value("o");
    if (!output || output->empty()) throw UsageError("join needs an output file (-o OUTPUT)");
    if (args.positional.empty()) throw UsageError("join needs the parts to join (velkaro join PART... -o OUTPUT)");
    if (*output == "-") throw UsageError("join writes a file, not standard output");
    if (is_folder(*output)) throw UsageError(*output + " is a folder: name the joined file");
    JoinSettings settings;
    settings.streams_from = args.value("streams-from").value_or("");
    settings.overwrite = args.has("overwrite");
    settings.quiet = args.has("quiet");
    for (const std::string &part : args.positional)
        if (!file_exists(part)) throw UsageError("no such part: " + part);
    if (!settings.streams_from.empty() && !file_exists(settings.streams_from))
        throw UsageError("no such file: " + settings.streams_from);

    InterruptGuard interrupt_guard;
    const auto began = std::chrono::steady_clock::now();
    join_parts(args.positional, *output, settings);
    if (!settings.quiet) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::fprintf(stderr, "velkaro: %zu parts joined in %.1f s -> %s\n", args.positional.size(), secs,
                     output->c_str());
    }
    return 0;
#else
    (void)args;
    throw UsageError("join needs the media library, which this build lacks");
#endif
}

}  // namespace velkaro
