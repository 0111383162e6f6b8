// `velkaro sheet [INPUT] -o SHEET.png`: the filter's output at a few frames
// of one whole turn, side by side in one picture.
#include "pictures/contact_sheet.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "cli/commands.h"
#include "common/errors.h"
#include "host/limits.h"
#include "cli/render.h"
#include "cli/side_inputs.h"
#include "cmdline/settings_file.h"
#include "pictures/test_card.h"

#ifdef VELKARO_HAVE_MEDIA
#include "media/media.h"
#endif

namespace velkaro {

namespace {

// The upper limit depends on the speed, so this can run only after apply_settings has set the
// host's tracks.
int sheet_count(const ParsedArgs &args, int speed) {
    int count = kSheetDefaultCount;
    if (auto c = args.value("count")) {
        count = parse_int(*c, "--count");
        if (count < 1 || count > kSheetMaxCount)
            throw UsageError("--count needs a value from 1 to " + std::to_string(kSheetMaxCount));
    }
    const int most = sheet_max_count(speed);
    if (count > most)
        throw UsageError("--count " + std::to_string(count) + " is more than the " + std::to_string(most) +
                        " frames of one turn at --speed " + std::to_string(speed));
    return count;
}

void check_sheet_output(const ParsedArgs &args, const std::string &output) {
    if (!args.positional.empty() && output == args.positional[0])
        throw UsageError("the output would overwrite the input " + output);
#ifdef VELKARO_HAVE_MEDIA
    if (is_single_picture(output) || has_extension(output, ".yc48")) return;
    throw UsageError("a sheet is one picture: give OUTPUT a .png name (or .yc48 for raw pixels), not " + output);
#else
    if (has_extension(output, ".yc48")) return;
    throw UsageError("this build writes a sheet as raw pixels only (.yc48), not " + output);
#endif
}

// Turns a signal noted earlier into an exception, so that the stack unwinds and the destructors of
// the host, the source and the output run.
void stop_if_interrupted() {
    if (interrupt_signal() != 0) throw Interrupted(interrupt_signal());
}

}  // namespace

int run_sheet(const ParsedArgs &given) {
    const ParsedArgs args = with_settings_file(given);
    const auto output = args.value("o");
    if (!output || output->empty()) throw UsageError("sheet needs an output file (-o SHEET.png)");
    if (args.positional.size() > 1) throw UsageError("sheet takes one INPUT file");
    check_sheet_output(args, *output);

    InterruptGuard interrupt_guard;
    auto module = load_plugin(args);
    EditorHost host(*module);
    check_keyed_settings(args, host.definition());

    // The test card stands still: one picture serves every frame number.
    std::string input_name = "test-card";
    std::unique_ptr<FrameSource> source;
    Frame picture;
    int64_t next_index = 0;  // of the source's next frame
    keys::Rate rate{kTestCardFps, 1};
    if (args.positional.empty()) {
        if (args.value("size")) throw UsageError("--size is for raw .yc48 input; the test card is 640x480");
        picture = test_card_frame();
    } else {
        source = open_input(args, &input_name);
        picture = Frame(source->info().w, source->info().h);
        rate = key_rate(source->info());
    }
    // Source frame n is shown at frame number n, so the keys' positions are
    // the sheet's frame numbers; a turn is one at the speed of frame 0.
    const KeyedSettings keyed = keyed_settings(args, host.definition(), rate);
    const int speed = keyed.at(0).track[TRACK_SPEED];
    const int count = sheet_count(args, speed);
    const std::vector<int> numbers = sheet_frame_numbers(count, speed);
    check_frame_size(picture.w, picture.h);
    if (!args.has("quiet")) {
        const std::string note = speed_note(keyed);
        if (!note.empty()) std::cerr << "velkaro: note: " << note << '\n';
    }

    // Each frame's label: its number, then the value of each setting that
    // changes over the clip.
    std::vector<std::vector<std::string>> labels;
    size_t widest = 1;
    for (int number : numbers) {
        std::vector<std::string> lines = {std::to_string(number)};
        const FrameSettings at = keyed.at(number);
        for (const SettingSpec &spec : setting_table()) {
            if (!keyed.present(spec) || keyed.setting(spec).curve().constant()) continue;
            const int v = spec.kind == SettingKind::TrackBar ? at.track[static_cast<size_t>(spec.index)]
                                                             : (at.check[static_cast<size_t>(spec.index)] ? 1 : 0);
            lines.push_back(std::string(spec.name) + " " + std::to_string(v));
        }
        for (const std::string &l : lines) widest = std::max(widest, l.size());
        labels.push_back(std::move(lines));
    }

    const SheetLayout layout = sheet_layout(count, picture.w, picture.h, static_cast<int>(labels.front().size()),
                                            static_cast<int>(widest));
    VideoInfo sheet_info;
    sheet_info.w = layout.width;
    sheet_info.h = layout.height;
    sheet_info.frame_count = 1;
    sheet_info.fps = {1, 1};
    // The source's pictures keep their matrix; so does the background.
    if (source) sheet_info.matrix = source->info().matrix;
    host.set_rgb2yc_matrix(sheet_info.matrix);
    OutputOptions out_options;
    out_options.overwrite = args.has("overwrite");
    out_options.quiet = args.has("quiet");
    auto out = open_output(*output, sheet_info, nullptr, out_options);

    host.open_source(input_name);
    host.start();
    load_side_inputs(args, host);
    host.set_saving(true);
    // Source frame n is shown at frame number n; a source shorter than the
    // turn holds its last frame (a single picture serves every number).
    bool ended = false, held = false;
    int64_t decoded = -1;  // the index of the frame in `picture`
    Frame scratch = picture;
    std::vector<Frame> frames;
    for (int number : numbers) {
        if (source && !ended) {
            while (next_index <= number) {
                stop_if_interrupted();
                const bool decode = next_index == number;
                if (!(decode ? source->read(scratch) : source->skip())) {
                    ended = true;
                    break;
                }
                if (decode) {
                    std::swap(picture, scratch);
                    decoded = next_index;
                }
                ++next_index;
            }
            if (ended && next_index == 0) throw UserError("no frames to show from " + input_name);
            if (ended && decoded != next_index - 1) {
                // The end came while passing over frames: open the input
                // again for its last one.
                source = open_input(args, &input_name);
                for (int64_t i = 0; i + 1 < next_index; ++i)
                    if (!source->skip()) throw UserError(input_name + " gave fewer frames the second time");
                if (!source->read(picture)) throw UserError(input_name + " gave fewer frames the second time");
                decoded = next_index - 1;
            }
            if (ended) held = true;
        }
        Frame f = picture;
        keyed.put_at(host, number);
        host.process(f, number);
        frames.push_back(std::move(f));
    }
    host.set_saving(false);
    host.stop();
    if (held && next_index > 1 && !args.has("quiet"))
        std::cerr << "velkaro: note: " << input_name << " has " << next_index << " frames; its last frame stands for "
                  << "the later frame numbers\n";

    const Frame sheet = build_sheet(layout, frames, labels);
    out->sink().write(sheet, 0);
    out->finish();
    return 0;
}

}  // namespace velkaro
