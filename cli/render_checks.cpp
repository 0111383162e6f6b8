// The checks of a render made before any frame is (what the output can
// be, the frame size, the range against the source), each refusal a
// UsageError or UserError with the message the user sees.
#include "cli/render_checks.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "common/errors.h"
#include "host/limits.h"
#include "io/output_file.h"

namespace velkaro {

// The order of the checks decides which message the user sees, and later ones lean on earlier
// ones: past the --format check, an output of "-" has a format.
OutputKind check_output(const std::string &output, const OutputOptions &settings, const RangeArgs &given) {
    const std::string &format = settings.format;
    // A given --format decides alone; the name's extension counts only without one.
    bool known_output = format.empty() ? has_extension(output, ".yc48") : format == "yc48";
    bool streams = format == "yc48";
    OutputKind kind;
#ifdef VELKARO_HAVE_MEDIA
    known_output = known_output || (format.empty() ? media_writes(output) : media_format_known(format));
    streams = streams || media_format_streams(format);
    // Under --format png a numbered name is a sequence, so it is not held to one frame.
    kind.one_picture = format.empty() ? is_single_picture(output) : format == "png" && !is_numbered_name(output);
    const char *kinds = media_output_list();
#else
    const char *kinds = "";
#endif
    // Before its kind: a folder's name has none to name.
    if (output != "-" && is_folder(output))
        throw UsageError("the output " + output + " is a folder: name a file in it");
    // "-" has no extension to tell a kind by, so this comes before the refusal of unknown kinds.
    if (output == "-" && format.empty())
        throw UsageError("-o - writes standard output: name its kind with --format (y4m, nut, mkv, webm or yc48)");
    if (!known_output)
        throw UsageError("unsupported output " + (format.empty() ? output : "format " + format) + " (one of " +
                         std::string(kinds) + (*kinds ? " " : "") + ".yc48)");
    if (output == "-" && isatty(1))
        throw UsageError("standard output is a terminal: send the video to a pipe or a file (-o - | ...)");
    if (output == "-" && !streams)
        throw UsageError(format + " can't be written to standard output: give --format y4m, nut, mkv, webm or yc48");
    // Only --frames can be judged yet; a --to may be a time, so check_range catches it once the
    // range is in frames.
    if (kind.one_picture && given.frames && parse_int(*given.frames, "--frames") > 1)
        throw UsageError(output + " holds one picture: give a name with %d for a sequence");
    kind.raw = format.empty() ? has_extension(output, ".yc48") : format == "yc48";
    if (kind.raw) {
        check_raw_output_settings(settings);
    } else {
#ifdef VELKARO_HAVE_MEDIA
        // Without the media library nothing is left to check here, as only raw outputs get this
        // far.
        check_encoder_settings(output, settings);
#endif
    }
    return kind;
}

// Reads *given.from unchecked, so the caller must have a --from. A negative frame_count means the
// length is unknown and is left out of the message.
UsageError from_past_the_end(const RangeArgs &given, const VideoInfo &info, const std::string &input) {
    return UsageError("--from " + *given.from + " is past the end of " + input +
                      (info.frame_count >= 0 ? " (" + std::to_string(info.frame_count) + " frames)" : ""));
}

void check_range(RenderRange *range, const RangeArgs &given, const OutputKind &kind, const std::string &output,
                 const VideoInfo &info, const std::string &input) {
    if (kind.one_picture) {
        // An open range (count -1) passes and is cut to one frame; a --to that spans several is
        // refused here.
        if (range->count > 1) throw UsageError(output + " holds one picture: give a name with %d for a sequence");
        range->count = 1;
    }
    // Must come before the next check: frame 0 is already past the end of an empty source, and
    // that message needs a --from to quote.
    if (info.frame_count == 0 && !given.from) throw UserError(input + " holds no frames");
    if (info.frame_count >= 0 && range->from >= info.frame_count) throw from_past_the_end(given, info, input);
    if (info.frame_count > 0) {
        // Numbers rise with the index, so testing the last one covers the range: from 100 with
        // count 10 tests 109, and an open range over 300 frames tests 299.
        const int64_t last = range->count > 0 ? range->from + range->count - 1 : info.frame_count - 1;
        // Called for its refusal alone. When the length is unknown, the render loop meets the same
        // refusal frame by frame.
        frame_number_of(*range, last);
    }
}

}  // namespace velkaro
