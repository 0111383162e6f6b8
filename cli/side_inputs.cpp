#include "cli/side_inputs.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "io/errors.h"
#include "harness/text.h"

namespace velkaro {

namespace {

// The plug-in's command identifiers and check box.
constexpr int kMaskLoadButton = 40101;
constexpr int kSeqLoadButton = 40103;
constexpr int kUseSequenceCheck = 7;

struct SideInput {
    const char *flag;
    int button;
    const char *what;
};

const SideInput kSideInputs[] = {
    {"mask", kMaskLoadButton, "mask"},
    {"seq", kSeqLoadButton, "radius sequence"},
};

// A message of the plug-in in UTF-8: its own text converted from code page
// 932, the path it inserted shown as the bytes it was given.
std::string shown_text(const std::string &text, const std::string &path) {
    const size_t at = path.empty() ? std::string::npos : text.rfind(path);
    if (at == std::string::npos) return cp932_to_utf8(text);
    return cp932_to_utf8(text.substr(0, at)) + path + cp932_to_utf8(text.substr(at + path.size()));
}

// Lines the plug-in will take from a sequence file: read as it reads them
// (text mode, pieces of at most 511 characters), each with two digit runs.
long usable_sequence_lines(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[512];
    long n = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        int runs = 0;
        bool in_run = false;
        for (const char *p = line;; ++p) {
            const bool digit = *p >= '0' && *p <= '9';
            if (!digit && in_run) ++runs;
            in_run = digit;
            if (*p == '\0' || runs == 2) break;
        }
        if (runs == 2) ++n;
    }
    std::fclose(f);
    return n;
}

void load_one(const SideInput &input, const std::string &path, Host &host) {
    host.on_load_dialog = [&path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
    ButtonPress press;
    try {
        press = host.press_button(input.button);
    } catch (const std::invalid_argument &e) {
        host.on_load_dialog = nullptr;
        throw UserError(std::string("--") + input.flag + ": " + e.what());
    }
    host.on_load_dialog = nullptr;
    for (const MessageBoxInfo &box : press.message_boxes)
        std::cerr << "velkaro: " << cp932_to_utf8(box.caption) << ": " << shown_text(box.text, path) << '\n';
    if (!press.message_boxes.empty())
        throw UserError(std::string("the filter did not load the ") + input.what + " " + path);
    if (press.dialogs == 0)
        throw UserError(std::string("the filter did not ask for the ") + input.what + " file (--" + input.flag +
                        "): it refused to load one");
}

}  // namespace

void load_side_inputs(const ParsedArgs &args, Host &host) {
    bool any = false;
    for (const SideInput &input : kSideInputs) any = any || args.value(input.flag).has_value();
    if (!any) return;
    host.init_window();
    for (const SideInput &input : kSideInputs) {
        const auto path = args.value(input.flag);
        if (!path) continue;
        if (path->empty()) throw UserError(std::string("--") + input.flag + " needs a file name");
        if (input.button == kSeqLoadButton) {
            if (host.definition().check_n <= kUseSequenceCheck)
                throw UserError("the plug-in has no check box for the radius sequence");
            host.set_check(kUseSequenceCheck, true);
        }
        load_one(input, *path, host);
        if (input.button == kSeqLoadButton && usable_sequence_lines(*path) == 0)
            std::cerr << "velkaro: warning: the radius sequence " << *path
                      << " has no line with a frame number and a radius; the radius of --radius stays in force\n";
    }
}

void list_buttons(PluginModule &module, std::ostream &out) {
    Host host(module);
    host.start();
    host.init_window();
    const std::vector<ControlInfo> controls = host.controls();
    out << "buttons:\n";
    if (controls.empty()) out << "  (none)\n";
    for (const ControlInfo &c : controls) {
        out << "  " << c.id << "  " << cp932_to_utf8(c.caption) << "  at " << c.x << "," << c.y << "  size "
            << c.width << "x" << c.height;
        if (c.font.known)
            out << "  font " << cp932_to_utf8(c.font.face) << " " << c.font.height << ", weight " << c.font.weight;
        for (const SideInput &input : kSideInputs)
            if (input.button == c.id) out << "  (--" << input.flag << ")";
        out << '\n';
    }
    host.stop();
}

}  // namespace velkaro
