// `velkaro render`: the input chosen and opened, the output and range
// checked, the plug-in started, and the frames run through it into the
// output (cli/render_loop.cpp).
#include "cli/render.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#ifdef VELKARO_HAVE_MEDIA
#include "cli/part.h"
#include "media/media.h"
#endif

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/memory_budget.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/side_inputs.h"
#include "cmdline/settings_file.h"
#include "pictures/test_card.h"
#include "common/errors.h"
#include "editor/editor_host.h"
#include "host/limits.h"
#include "io/raw_io.h"

namespace velkaro {

int run_render(const ParsedArgs &given) {
    const ParsedArgs args = with_settings_file(given);
    const auto output = args.value("o");
    if (!output || output->empty()) throw UsageError("render needs an output file (-o OUTPUT)");
    check_render_files(args);
    check_save_settings(args);
    const RangeArgs range_given = range_args(args);
#ifdef VELKARO_HAVE_MEDIA
    const std::optional<PartPick> part_pick = part_args(args);
#else
    if (args.value("chunk")) throw UsageError("--chunk needs the media library, which this build lacks");
#endif
    OutputOptions out_options = output_options(args);
    const OutputKind kind = check_output(*output, out_options, range_given);
#ifdef VELKARO_HAVE_MEDIA
    if (!kind.raw) set_media_worker_threads(out_options.threads);
#endif

    InterruptGuard interrupt_guard;
    if (auto parent = args.value("parent-pid")) end_with_parent(parse_int(*parent, "--parent-pid"));
    auto module = load_plugin(args);
    EditorHost host(*module);
    check_keyed_settings(args, host.definition());

    std::string input_name;
    auto source = open_input(args, &input_name);
    // --fit: the filter sees the picture scaled down within its limit; the
    // outputs get it back at its own size.
    VideoInfo out_info = source->info();
#ifdef VELKARO_HAVE_MEDIA
    const bool fitted = args.has("fit") &&
                        fit_media_source(*source, FRAME_MAX_W, FRAME_MAX_H, &out_info.w, &out_info.h);
#endif
    const VideoInfo &info = source->info();
    // The settings at each frame of the source, times in keys at its rate;
    // the host holds frame 0's until the render puts each frame's.
    const KeyedSettings keyed = keyed_settings(args, host.definition(), key_rate(info));
    keyed.put_at(host, 0);
#ifdef VELKARO_HAVE_MEDIA
    check_frame_size(info.w, info.h, true, input_name);
#else
    check_frame_size(info.w, info.h, false, input_name);
#endif
    RenderRange range = parse_range(args, range_given, info, input_name);
    std::string written = *output;  // a part's draft, with --chunk
#ifdef VELKARO_HAVE_MEDIA
    PartOutput part;
    if (part_pick) {
        apply_part(*part_pick, args, host, input_name, *output, info, &range, &out_options, &part, keyed.keys_text());
        written = part.draft;
    }
#endif
    check_range(&range, range_given, kind, *output, info, input_name);
    out_options.first_number = range.from;
    check_picture_names(args, range.from, range.count, info.frame_count, &out_options);
    // A source that seeks finds the range's start before the output is
    // made, so that the output knows where its streams and chapters begin.
    source->set_end(range.count < 0 ? -1 : range.from + range.count);
    if (source->can_seek() && !source->seek(range.from)) {
        if (range_given.from) throw from_past_the_end(range_given, info, input_name);
        throw UserError(input_name + " holds no frames");
    }

    host.set_rgb2yc_matrix(info.matrix);
    host.open_source(input_name);
    host.start();
    load_side_inputs(args, host);
    check_memory_budget(*output, info, out_info, out_options);
    auto out = open_output(written, out_info, source.get(), out_options);
    FrameSink *sink = &out->sink();
#ifdef VELKARO_HAVE_MEDIA
    std::unique_ptr<FrameSink> scaled_back;
    if (fitted) sink = (scaled_back = scale_frames_into(out->sink(), info.w, info.h, out_info.w, out_info.h)).get();
#endif
    const ProgressMode progress = progress_mode(out_options.quiet, args.has("progress-json"), isatty(2) != 0);
    const auto began = std::chrono::steady_clock::now();
    if (!out_options.quiet) {
        const std::string note = speed_note(keyed);
        if (!note.empty()) std::fprintf(stderr, "velkaro: note: %s\n", note.c_str());
    }
    const int64_t n = render_frames(host, *source, {sink}, range, progress, "", keyed.constant() ? nullptr : &keyed);
    host.stop();
    if (n == 0) throw UserError("no frames to render from " + input_name);
    out->finish();
#ifdef VELKARO_HAVE_MEDIA
    if (part_pick) finish_part(&part);
#endif
    save_settings(args, settings_file_text(keyed, args));
    if (!out_options.quiet) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::fprintf(stderr, "%s\n", closing_line(n, secs, *output).c_str());
    }
    return 0;
}

}  // namespace velkaro
