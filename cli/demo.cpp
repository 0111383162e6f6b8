// `velkaro demo [DIR]`: the test card with a few setting presets, an .mp4 and
// a .gif each.  The demo replaces the files it made itself (it lists them in
// DIR/.velkaro-demo) and, without --overwrite, no other file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/render.h"
#include "cli/test_card.h"

namespace velkaro {

namespace {

struct Preset {
    const char *name;
    const char *what;
    std::vector<const char *> flags;  // as on the command line
};

const std::vector<Preset> &presets() {
    static const std::vector<Preset> table = {
        {"default", "the filter's default settings", {}},
        {"circle", "a true-circle orbit", {"--circle"}},
        {"ring", "the ring overlap order on a tighter orbit", {"--ring", "--radius", "600"}},
        {"blend-swing", "overlaps averaged, the radius swinging", {"--blend", "--swing"}},
    };
    return table;
}

const char *const kManifest = ".velkaro-demo";

std::set<std::string> read_manifest(const std::string &path) {
    std::set<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) names.insert(line);
    return names;
}

void write_manifest(const std::string &path, const std::set<std::string> &names) {
    PendingFile out(path);
    {
        std::ofstream f(out.temp_path());
        for (const std::string &n : names) f << n << '\n';
        f.flush();
        if (!f) throw UserError("cannot write " + path);
    }
    out.commit();
}

ParsedArgs preset_args(const Preset &p) {
    std::vector<std::string> words = {"velkaro", "render"};
    for (const char *f : p.flags) words.emplace_back(f);
    std::vector<char *> argv;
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
    if (ec || !std::filesystem::is_directory(dir)) throw UserError("cannot make the folder " + dir);

    // Everything checked before anything is rendered.
    const std::string manifest = dir + "/" + kManifest;
    std::set<std::string> made = read_manifest(manifest);
    for (const Preset &p : presets()) {
        for (const char *ext : {".mp4", ".gif"}) {
            const std::string file = std::string(p.name) + ext;
            if (!overwrite && made.count(file) == 0 && file_exists(dir + "/" + file))
                throw UserError(dir + "/" + file + " exists and was not made by the demo (--overwrite replaces it)");
            made.insert(file);
        }
    }
    auto module = load_plugin(args);
    write_manifest(manifest, made);

    InterruptGuard interrupt_guard;
    const bool progress = !quiet && isatty(2);
    // --frames / --to shorten the demo (the card runs 12 seconds).
    RenderRange range;
    if (auto f = args.value("frames")) range.count = parse_int(*f, "--frames");
    if (auto t = args.value("to")) range.count = static_cast<int64_t>(parse_int(*t, "--to")) + 1;
    if (range.count == 0 || range.count < -1) throw UserError("--frames needs at least 1");
    OutputSettings settings;
    settings.overwrite = true;
    settings.quiet = quiet;
    for (const Preset &p : presets()) {
        Host host(*module);
        apply_settings(preset_args(p), host);
        auto source = open_test_card();
        const std::string mp4 = dir + "/" + p.name + ".mp4", gif = dir + "/" + p.name + ".gif";
        auto out_mp4 = open_output(mp4, source->info(), source.get(), settings);
        auto out_gif = open_output(gif, source->info(), source.get(), settings);
        host.open_source("test-card");
        host.start();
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
