// Settings files (cmdline/settings_file.h), read and written with
// nlohmann-json.
#include "cmdline/settings_file.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cmdline/words.h"
#include "common/errors.h"

namespace velkaro {

namespace {

namespace fs = std::filesystem;

// Walked wherever side files are read, merged, written or checked. Reading and merging take any
// name but "mask" for seq, so a third name needs a change there as well.
const char *const kSideMembers[] = {"mask", "seq"};
const char kPreviewMember[] = "preview";

// The member names a settings file takes.
std::vector<std::string> member_names() {
    std::vector<std::string> out;
    for (const SettingSpec &s : setting_table()) out.push_back(s.name);
    for (const char *side : kSideMembers) out.push_back(side);
    out.push_back(kPreviewMember);
    return out;
}

// Accepts a member at most two edits away, and no more than half its length rounded up, so a
// two-letter name allows just one. Between equals the earlier in member_names wins. "radios" is
// one edit from "radius" and is answered with it.
std::string unknown_member(const std::string &path, const std::string &name) {
    std::string text = path + ": unknown member \"" + name + "\"";
    std::string best;
    size_t best_distance = 3;
    for (const std::string &m : member_names()) {
        const size_t d = edit_distance(name, m);
        if (d < best_distance && d <= (m.size() + 1) / 2) {
            best_distance = d;
            best = m;
        }
    }
    if (!best.empty()) return text + "; did you mean \"" + best + "\"?";
    return text + " (the members are the settings' flags without dashes, mask, seq and preview)";
}

// A path of the settings file's folder, unless it is whole already.
std::string beside(const std::string &settings_path, const std::string &name) {
    // "m.png" in conf/a.json becomes m.png in conf, wherever the program is started. A settings
    // file named without a folder has an empty parent, and the name stays as it is.
    const fs::path p(name);
    if (p.is_absolute()) return name;
    const fs::path folder = fs::path(settings_path).parent_path();
    return folder.empty() ? name : (folder / p).string();
}

bool is_setting_member(const std::string &name) { return find_setting(name) != nullptr; }

}  // namespace

SettingsFile read_settings_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    // Comes before the stream's own test because some platforms open a folder for reading without
    // an error, and the failure would then show up as bad JSON. With `ec`, a missing path gives
    // false and falls to the next message.
    if (fs::is_directory(path, ec)) throw UsageError("the settings file " + path + " is a folder");
    if (!in) throw UsageError("cannot read the settings file " + path);
    // The ordered kind keeps the members as the file has them; the plain one would sort them by
    // name.
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::parse_error &e) {
        std::string what = e.what();
        // The library's messages begin with a bracketed exception id; the text after it is what
        // the user needs.
        const size_t cut = what.find("] ");
        throw UsageError(path + " is not JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
    }
    if (!doc.is_object()) throw UsageError(path + " holds no JSON object: a settings file is {\"radius\": 500, ...}");
    SettingsFile out;
    out.path = path;
    for (const auto &[name, value] : doc.items()) {
        // Skipped before any check, so this member may hold any type.
        if (name == kPreviewMember) continue;  // the page's own state
        bool side = false;
        for (const char *s : kSideMembers) side = side || name == s;
        if (side) {
            if (!value.is_string() || value.get<std::string>().empty())
                throw UsageError(path + ": \"" + name + "\" needs a file name (a string)");
            (name == "mask" ? out.mask : out.seq) = beside(path, value.get<std::string>());
            continue;
        }
        if (!is_setting_member(name)) throw UsageError(unknown_member(path, name));
        std::string text;
        if (value.is_boolean()) {
            text = value.get<bool>() ? "1" : "0";
        } else if (value.is_number_float() && value.get<double>() == std::floor(value.get<double>()) &&
                   std::fabs(value.get<double>()) < 1e15) {
            text = std::to_string(static_cast<long long>(value.get<double>()));  // 500.0 is 500
        } else if (value.is_number()) {
            text = value.dump();
        } else if (value.is_string()) {
            // Neither the keys nor the ranges are checked here; the text is read later against the
            // plug-in's definition.
            text = value.get<std::string>();
        } else {
            throw UsageError(path + ": \"" + name + "\" needs a number, a boolean or a string of keys, not " +
                             value.dump());
        }
        out.settings.emplace_back(name, text);
    }
    return out;
}

ParsedArgs with_settings_file(const ParsedArgs &args) {
    const auto given = args.repeated.find("settings");
    if (given == args.repeated.end() || given->second.empty()) return args;
    if (given->second.size() > 1) throw UsageError("--settings is given more than once: give one settings file");
    const SettingsFile file = read_settings_file(given->second.front());
    ParsedArgs out = args;
    // Places are argv indexes. In "velkaro render in.mp4 --radius 100 --settings a.json --speed
    // 5", radius is at 3, settings at 5 and speed at 7: the file's radius replaces 100, while its
    // speed is passed over.
    const int at = args.given_at.count("settings") ? args.given_at.at("settings") : -1;
    auto later = [&](const std::string &flag) {
        const auto it = args.given_at.find(flag);
        return it != args.given_at.end() && it->second > at;
    };
    for (const auto &[name, text] : file.settings) {
        const SettingSpec *spec = find_setting(name);
        if (spec == nullptr || later(name)) continue;
        (spec->kind == SettingKind::TrackBar ? out.tracks : out.checks)[spec->index] = text;
        // Noted just for settings really taken from the file, so one that a later flag won is not
        // put down to it.
        out.from_file[name] = file.path;
    }
    for (const char *side : kSideMembers) {
        const std::optional<std::string> &file_name = std::string(side) == "mask" ? file.mask : file.seq;
        if (!file_name || later(side)) continue;
        // Both maps are replaced together, so that an earlier --mask or --seq does not linger in
        // `repeated`.
        out.values[side] = *file_name;
        out.repeated[side] = {*file_name};
    }
    return out;
}

std::string settings_file_text(const KeyedSettings &settings, const ParsedArgs &args) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const SettingSpec &spec : setting_table()) {
        if (!settings.present(spec)) continue;
        const keys::Setting &s = settings.setting(spec);
        // A constant curve has one value at any frame, so frame 0 stands for all of them below.
        if (!s.curve().constant()) {
            doc[spec.name] = s.curve().to_string();
        } else if (spec.kind == SettingKind::CheckBox) {
            // Written as a JSON boolean, which read_settings_file turns back into "1" or "0".
            doc[spec.name] = s.value_at(0) != 0;
        } else {
            doc[spec.name] = s.value_at(0);
        }
    }
    for (const char *side : kSideMembers) {
        if (const auto file = args.value(side)) {
            std::error_code ec;
            // A relative name here is meant from the current folder, but beside() would read it
            // from the settings file's folder; a whole path means the same in both. If it can't be
            // made, the name is kept as given.
            const fs::path whole = fs::absolute(*file, ec);
            doc[side] = ec ? *file : whole.lexically_normal().string();
        }
    }
    return doc.dump(2) + "\n";
}

void check_save_settings(const ParsedArgs &args) {
    const auto path = args.value("save-settings");
    if (!path) return;
    if (path->empty()) throw UsageError("--save-settings needs a file name");
    std::error_code ec;
    if (fs::is_directory(*path, ec)) throw UsageError("--save-settings " + *path + " is a folder: name a file in it");
    // Compares the spelling first, then the files themselves, which also finds one file under two
    // names. equivalent needs files that exist, so two paths not yet made match by spelling alone.
    auto same = [&](const std::string &other) {
        std::error_code e;
        return other == *path || (fs::exists(other, e) && fs::exists(*path, e) && fs::equivalent(other, *path, e));
    };
    if (const auto out = args.value("o"); out && same(*out))
        throw UsageError("--save-settings and -o name one file, " + *path);
    for (const std::string &in : args.positional)
        if (same(in)) throw UsageError("--save-settings would overwrite the input " + *path);
    // The settings file read may be written over (with --overwrite): it is
    // read before anything else.  The side files may not.
    for (const char *side : kSideMembers)
        if (const auto in = args.value(side); in && same(*in))
            throw UsageError("--save-settings would overwrite " + *in + ", which this render reads (--" + side + ")");
    // Comes last: the refusals above hold even with --overwrite, which lifts this one.
    if (fs::exists(*path, ec) && !args.has("overwrite"))
        throw UsageError(*path + " exists: give --overwrite to replace it (--save-settings)");
}

void save_settings(const ParsedArgs &args, const std::string &text) {
    const auto path = args.value("save-settings");
    if (!path) return;
    // In the target's own folder, so the rename stays on one file system. Until then an existing
    // settings file keeps its old content.
    const std::string partial = *path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // Pushes the buffered text out so that a full disk shows in the test below; the destructor
        // would close the file without reporting it. The block ends, closing the file, before the
        // rename.
        out.flush();
        if (!out) {
            std::remove(partial.c_str());
            throw UserError("cannot write the settings file " + *path);
        }
    }
    std::error_code ec;
    fs::rename(partial, *path, ec);
    if (ec) {
        std::remove(partial.c_str());
        throw UserError("cannot write the settings file " + *path + ": " + ec.message());
    }
}

std::string describe_settings_file(const SettingsFile &file, const FILTER_DLL &def) {
    std::ostringstream s;
    s << "settings file: " << file.path << '\n';
    if (file.settings.empty() && !file.mask && !file.seq) s << "  (no settings: every one at its default)\n";
    // A scratch set that serves to check each text against the plug-in's ranges; nothing set here
    // reaches a render.
    KeyedSettings checked(def, "");
    for (const auto &[name, text] : file.settings) try {
        // Not null for a file from read_settings_file, which refuses unknown names.
        const SettingSpec *spec = find_setting(name);
        std::string what;
        // A colon marks times, which need a frame rate that is not known here. The setting is put
        // to 0 in their place and its keys go unchecked.
        if (text.find(':') != std::string::npos) {
            // Times become frames at the source's rate, when rendering.
            checked.set(*spec, "0", keys::Rate{});
            what = "keys with times (frames at the source's rate)";
        } else {
            checked.set(*spec, text, keys::Rate{});
            const keys::Setting &k = checked.setting(*spec);
            if (k.curve().constant()) {
                what = "fixed " + std::to_string(k.value_at(0));
            } else {
                // Shows the first and last key: "0=100;40=500" reads "2 keys, frames 0 to 40, from
                // 100 to 500".
                const auto &list = k.curve().keys();
                what = std::to_string(list.size()) + " keys, frames " + std::to_string(list.front().frame) + " to " +
                       std::to_string(list.back().frame) + ", from " + std::to_string(k.value_at(list.front().frame)) +
                       " to " + std::to_string(k.value_at(list.back().frame));
            }
        }
        s << "  " << name;
        // Pads the name to eight columns, which lines the values up with those of mask and seq
        // below.
        for (size_t n = name.size(); n < 8; ++n) s << ' ';
        s << ' ' << text << "  (" << what << ")\n";
    } catch (const UsageError &e) {
        // The setting's error does not know the file, so its path is put in front. The first bad
        // setting ends the listing.
        throw UsageError(file.path + ": " + e.what());
    }
    if (file.mask) s << "  mask     " << *file.mask << '\n';
    if (file.seq) s << "  seq      " << *file.seq << '\n';
    return s.str();
}

}  // namespace velkaro
