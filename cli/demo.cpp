// `velkaro demo [DIR]`: the test card with a few setting presets, an .mp4 and
// a .gif each.  The demo replaces the files it made itself (it lists them in
// DIR/.velkaro-demo) and, without --overwrite, no other file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "cli/commands.h"
#include "cli/output.h"
#include "io/output_file.h"
#include "common/errors.h"
#include "cli/render.h"
#include "cli/side_inputs.h"
#include "pictures/test_card.h"

namespace velkaro {

namespace {

// Renders the test card once for each row of a preset table and writes every result as two files
// into one folder. A preset is a set of command-line flags, turned into ParsedArgs by the ordinary
// parser, so it is handled like flags typed by a user. The order matters: names are checked
// against the manifest, then the manifest is written, then the mask, then the renders, one of
// which reads the mask. Because the manifest goes first, files from a run that stopped midway
// still count as the demo's own next time.
struct Preset {
    const char *name;
    const char *what;
    std::vector<const char *> flags;  // as on the command line
};

const std::vector<Preset> &presets() {
    // Each name becomes part of a file name, so the names must differ from one another.
    // preset_args puts the real path in place of {mask}.
    static const std::vector<Preset> table = {
        {"default", "the filter's default settings", {}},
        {"circle", "a true-circle orbit", {"--circle"}},
        {"ring", "the ring overlap order on a tighter orbit", {"--ring", "--radius", "600"}},
        {"blend-swing", "overlaps averaged, the radius swinging", {"--blend", "--swing"}},
        {"mask", "a mask that rounds every quadrant off", {"--mask", "{mask}"}},
    };
    return table;
}

const char *const kManifest = ".velkaro-demo";
const char *const kMaskFile = "mask.bmp";

void put_le(std::string &out, uint32_t v, int bytes) {
    // Lowest byte first, as BMP fields are stored: 0x1234 in 2 bytes goes out as 34 12.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The demo's mask: a dark disc in each quadrant of the card (kept), light
// round it (cut away).  24 bits a pixel, bottom row first, the card's width
// a multiple of 4 so that the rows carry no padding.
void write_mask(const std::string &path) {
    const int w = kTestCardWidth, h = kTestCardHeight;
    static_assert(kTestCardWidth % 4 == 0, "mask rows must carry no padding");
    const uint32_t data_bytes = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 3;
    std::string bmp = "BM";
    // The file header's 14 bytes and the picture header's 40 make 54, which is also where the
    // pixels start.
    put_le(bmp, 54 + data_bytes, 4);
    put_le(bmp, 0, 4);
    put_le(bmp, 54, 4);
    put_le(bmp, 40, 4);
    put_le(bmp, static_cast<uint32_t>(w), 4);
    // A positive height means rows stored from bottom to top, which the loop below has to follow.
    put_le(bmp, static_cast<uint32_t>(h), 4);
    put_le(bmp, 1, 2);
    put_le(bmp, 24, 2);
    put_le(bmp, 0, 4);
    put_le(bmp, data_bytes, 4);
    put_le(bmp, 2835, 4);
    put_le(bmp, 2835, 4);
    put_le(bmp, 0, 4);
    put_le(bmp, 0, 4);
    // The radius is 45 percent of the quadrant's shorter side, so the disc stays clear of the
    // edges: a side of 240 gives 108.
    const int qw = w / 2, qh = h / 2, r = (qw < qh ? qw : qh) * 9 / 20;
    for (int row = h - 1; row >= 0; --row) {
        for (int x = 0; x < w; ++x) {
            // The remainder gives the place within a quadrant, and taking off half the quadrant
            // measures it from the centre.
            const int dx = x % qw - qw / 2, dy = row % qh - qh / 2;
            const char v = dx * dx + dy * dy <= r * r ? 0 : static_cast<char>(255);
            bmp.append(3, v);
        }
    }
    PendingFile out(path, true);  // checked, or the demo's own
    {
        std::ofstream f(out.temp_path(), std::ios::binary);
        f.write(bmp.data(), static_cast<std::streamsize>(bmp.size()));
        // A failed write may show only once the buffer is flushed, so the test comes after it. The
        // block's end closes the file before commit.
        f.flush();
        if (!f) throw UserError("cannot write " + path);
    }
    out.commit();
}

std::set<std::string> read_manifest(const std::string &path) {
    std::set<std::string> names;
    // A missing manifest gives an empty set, so the demo's file names already present in the
    // folder then count as not its own.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) names.insert(line);
    return names;
}

void write_manifest(const std::string &path, const std::set<std::string> &names) {
    PendingFile out(path, true);  // checked, or the demo's own
    {
        std::ofstream f(out.temp_path());
        for (const std::string &n : names) f << n << '\n';
        f.flush();
        if (!f) throw UserError("cannot write " + path);
    }
    out.commit();
}

ParsedArgs preset_args(const Preset &p, const std::string &mask) {
    std::vector<std::string> words = {"velkaro", "render"};
    for (const char *f : p.flags) words.emplace_back(std::string(f) == "{mask}" ? mask : f);
    std::vector<char *> argv;
    // Pointers are taken only once words is complete; a growing vector could move the strings and
    // leave earlier pointers dangling.
    for (std::string &w : words) argv.push_back(w.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

int run_demo(const ParsedArgs &args) {
    if (args.positional.size() > 1) throw UserError("demo takes one DIR");
    const std::string dir = args.positional.empty() ? "velkaro-demo" : args.positional[0];
    const bool quiet = args.has("quiet"), overwrite = args.has("overwrite");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // An existing folder is no error to create_directories, so the test looks at ec and at what
    // stands at the path.
    if (ec || !std::filesystem::is_directory(dir)) throw UserError("cannot make the folder " + dir);

    // Everything checked before anything is rendered.
    const std::string manifest = dir + "/" + kManifest;
    std::set<std::string> made = read_manifest(manifest);
    if (!overwrite && made.count(kMaskFile) == 0 && file_exists(dir + "/" + kMaskFile))
        throw UsageError(dir + "/" + kMaskFile + " exists and was not made by the demo (--overwrite replaces it)");
    made.insert(kMaskFile);
    for (const Preset &p : presets()) {
        for (const char *ext : {".mp4", ".gif"}) {
            const std::string file = std::string(p.name) + ext;
            if (!overwrite && made.count(file) == 0 && file_exists(dir + "/" + file))
                throw UsageError(dir + "/" + file + " exists and was not made by the demo (--overwrite replaces it)");
            // Inserted only after the test above, or the name would pass as already made. Names
            // from an earlier manifest stay in the set.
            made.insert(file);
        }
    }
    // From here on a stop signal removes whatever is half-written.
    InterruptGuard interrupt_guard;
    auto module = load_plugin(args);
    write_manifest(manifest, made);
    const std::string mask = dir + "/" + kMaskFile;
    write_mask(mask);

    const bool progress = !quiet && isatty(2);
    // --frames / --to shorten the demo (the card runs 12 seconds).
    RenderRange range;
    if (auto f = args.value("frames")) range.count = parse_int(*f, "--frames");
    // --to names the last frame, so --to 9 gives 10 frames; given together with --frames, it wins.
    if (auto t = args.value("to")) range.count = static_cast<int64_t>(parse_int(*t, "--to")) + 1;
    if (range.count == 0 || range.count < -1) throw UserError("--frames needs at least 1");
    OutputOptions settings;
    // The names were cleared above, by the manifest or by --overwrite, so replacing them is
    // allowed by now.
    settings.overwrite = true;
    settings.quiet = quiet;
    for (const Preset &p : presets()) {
        EditorHost host(*module);
        const ParsedArgs preset = preset_args(p, mask);
        apply_settings(preset, host);
        auto source = open_test_card();
        const std::string mp4 = dir + "/" + p.name + ".mp4", gif = dir + "/" + p.name + ".gif";
        auto out_mp4 = open_output(mp4, source->info(), source.get(), settings);
        auto out_gif = open_output(gif, source->info(), source.get(), settings);
        host.open_source("test-card");
        host.start();
        load_side_inputs(preset, host);
        // One pass through the filter feeds both sinks, so the two files are made from the same
        // frames.
        render_frames(host, *source, {&out_mp4->sink(), &out_gif->sink()}, range, progress,
                      std::string(p.name) + ": ");
        host.stop();
        out_mp4->finish();
        out_gif->finish();
        if (!quiet) std::cout << mp4 << "  " << gif << "  (" << p.what << ")" << std::endl;
    }
    return 0;
}

}  // namespace velkaro
