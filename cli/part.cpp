// --chunk K/N: the part's range and its label (cli/part.h).
#include "cli/part.h"

#include <sstream>

#include "common/errors.h"
#include "host/limits.h"
#include "media/parts.h"

namespace velkaro {

std::optional<PartPick> part_args(const ParsedArgs &args) {
    const auto text = args.value("chunk");
    if (!text) return std::nullopt;
    const std::string bad = "--chunk needs K/N, the K-th of N parts (1 <= K <= N), not '" + *text + "'";
    const size_t slash = text->find('/');
    if (slash == std::string::npos) throw UsageError(bad);
    PartPick c;
    try {
        c.k = parse_int(text->substr(0, slash), "--chunk");
        c.n = parse_int(text->substr(slash + 1), "--chunk");
    } catch (const UsageError &) {
        throw UsageError(bad);
    }
    if (c.n < 1 || c.k < 1 || c.k > c.n) throw UsageError(bad);
    for (const char *flag : {"from", "frames", "to"})
        if (args.value(flag)) throw UsageError(std::string("--chunk picks the range itself: leave out --") + flag);
    if (args.positional.empty() || args.positional[0] == "-")
        throw UsageError("--chunk needs an input file: each part reads the whole source's frame count");
    const auto output = args.value("o");
    if (output && *output == "-") throw UsageError("--chunk writes each part to a file, not standard output");
    if (output && !part_format_keeps_tags(*output, args.value("format").value_or("")))
        throw UsageError("--chunk writes parts as .mkv, .webm, .mp4, .mov or .nut, whose tags tell velkaro join "
                         "what each part holds, not " + *output);
    return c;
}

int64_t part_first(const PartPick &c, int64_t total) { return (c.k - 1) * total / c.n; }

int64_t part_end(const PartPick &c, int64_t total) { return c.k == c.n ? -1 : c.k * total / c.n; }

void apply_part(const PartPick &pick, const ParsedArgs &args, const EditorHost &host, const std::string &input,
                 const std::string &output, const VideoInfo &info, RenderRange *range, OutputOptions *settings,
                 PartOutput *out, const std::string &keys) {
    // The part's own name first: one taken is refused before any work.
    out->part = std::make_unique<PendingFile>(output, settings->overwrite);
    const int64_t total = info.frame_count > 0 ? info.frame_count : count_video_packets(input);
    if (total < pick.n)
        throw UsageError(input + " holds " + std::to_string(total) + " frames: too few for " +
                         std::to_string(pick.n) + " parts");
    PartLabel label;
    label.index = pick.k;
    label.parts = pick.n;
    label.from = part_first(pick, total);
    label.to = part_end(pick, total);
    label.total = total;
    label.source = source_identity(input);

    // Whatever changes the frames, so that parts of two different renders
    // are never joined: the filter's settings, the side files' contents, the
    // range's numbering and the encoder's flags.
    std::ostringstream s;
    for (int i = 0; i < TRACK_COUNT; ++i) s << "t" << i << "=" << host.track(i) << ' ';
    for (int i = 0; i < CHECK_COUNT; ++i) s << "c" << i << "=" << (host.check(i) ? 1 : 0) << ' ';
    if (!keys.empty()) s << "keys:" << keys << ' ';
    s << "start=" << range->start;
    for (const char *side : {"mask", "seq"})
        if (const auto file = args.value(side)) s << ' ' << side << '=' << file_digest(*file);
    for (const char *flag : {"fit", "vcodec", "preset", "crf", "bitrate", "pix-fmt", "format", "plugin"}) {
        if (const auto v = args.value(flag)) s << ' ' << flag << '=' << *v;
        else if (args.has(flag)) s << ' ' << flag;
    }
    for (const auto &opt : settings->encoder_options) s << " opt:" << opt.first << '=' << opt.second;
    label.settings = s.str();

    range->from = label.from;
    range->count = label.to < 0 ? -1 : label.to - label.from;
    settings->video_only = true;
    out->label = label;
    out->format = settings->format;
    out->draft = part_draft_path(output);
    settings->overwrite = true;  // a draft left by a process of this number before
}

void finish_part(PartOutput *out) { stamp_part(out->draft, out->part.get(), out->format, out->label); }

}  // namespace velkaro
