// --mask and --seq: each side file checked (a regular file), loaded by
// pressing the plug-in's button and answering its dialog, and the
// plug-in's message shown in UTF-8; warnings where the plug-in says
// nothing (a sequence with no usable line, or more lines than its table
// holds), and the reason behind its refusal of a mask (its own message
// names only the format); and the buttons that `info` lists.  The
// plug-in's own limits are repeated here only to word those: its 65,536
// sequence entries, masks up to 2048 pixels wide, files read into 16 MiB,
// lines in pieces of 511 characters.
#include "cli/side_inputs.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "common/errors.h"
#include "editor/text.h"
#include "host/limits.h"

namespace velkaro {

namespace {

// The plug-in's command identifiers.
constexpr int kMaskLoadButton = 40101;
constexpr int kSeqLoadButton = 40103;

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

// The plug-in's sequence table: further lines are left unread.
constexpr long kSequenceEntries = 65536;
// The widest mask the plug-in turns upright, and the buffer its file is read
// into.
constexpr long kMaskMaxWidth = 2048;
constexpr unsigned long long kMaskFileBuffer = 16ull * 1024 * 1024;

// Lines the plug-in will take from a sequence file: read as it reads them
// (text mode, pieces of at most 511 characters), each with two digit runs,
// up to one past the plug-in's table.
long usable_sequence_lines(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[512];
    long n = 0;
    while (n <= kSequenceEntries && std::fgets(line, sizeof line, f) != nullptr) {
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

uint32_t le(const unsigned char *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Why the plug-in refuses a mask that is a 24-bit uncompressed BMP (its own
// message speaks only of the format); empty for any other file.
std::string mask_size_explanation(const std::string &path) {
    unsigned char h[34] = {0};
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (got < sizeof h || h[0] != 'B' || h[1] != 'M' || le(h + 28, 2) != 24 || le(h + 30, 4) != 0) return "";
    const uint32_t offset = le(h + 10, 4);
    const auto width = static_cast<int32_t>(le(h + 18, 4));
    const auto height = static_cast<int32_t>(le(h + 22, 4));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < 0) return "the mask " + path + " is a 24-bit BMP, but its width (" + std::to_string(width) + ") is negative";
    if (width > kMaskMaxWidth)
        return "the mask " + path + " is a 24-bit BMP of " + size + " pixels; the filter takes masks up to " +
               std::to_string(kMaskMaxWidth) + " pixels wide";
    const unsigned long long end =
        offset + (height > 0 ? static_cast<unsigned long long>(height) * 3ull * static_cast<unsigned>(width) : 0);
    if (offset >= kMaskFileBuffer || end > kMaskFileBuffer)
        return "the mask " + path + " is a 24-bit BMP of " + size +
               " pixels; the filter reads the first 16 MiB of a mask file, and its pixels end beyond that";
    return "";
}

void load_one(const SideInput &input, const std::string &path, EditorHost &host) {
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
    if (!press.message_boxes.empty() && input.button == kMaskLoadButton) {
        const std::string why = mask_size_explanation(path);
        if (!why.empty()) std::cerr << "velkaro: " << why << '\n';
    }
    if (!press.message_boxes.empty())
        throw UserError(std::string("the filter did not load the ") + input.what + " " + path);
    if (press.dialogs == 0)
        throw UserError(std::string("the filter did not ask for the ") + input.what + " file (--" + input.flag +
                        "): it refused to load one");
}

}  // namespace

void load_side_inputs(const ParsedArgs &args, EditorHost &host) {
    bool any = false;
    for (const SideInput &input : kSideInputs) any = any || args.value(input.flag).has_value();
    if (!any) return;
    host.init_window();
    for (const SideInput &input : kSideInputs) {
        const auto path = args.value(input.flag);
        if (!path) continue;
        if (path->empty()) throw UsageError(std::string("--") + input.flag + " needs a file name");
        // The plug-in would wait on a pipe or read a device without end.
        struct stat st {};
        if (stat(path->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw UsageError(std::string("--") + input.flag + " " + *path + " is not a regular file");
        if (input.button == kSeqLoadButton) {
            if (host.definition().check_n <= CHECK_USE_SEQUENCE)
                throw UserError("the plug-in has no check box for the radius sequence");
            host.set_check(CHECK_USE_SEQUENCE, true);
        }
        load_one(input, *path, host);
        if (input.button != kSeqLoadButton) continue;
        const long lines = usable_sequence_lines(*path);
        if (lines == 0)
            std::cerr << "velkaro: warning: the radius sequence " << *path
                      << " has no line with a frame number and a radius; the radius of --radius stays in force\n";
        if (lines > kSequenceEntries)
            std::cerr << "velkaro: warning: the radius sequence " << *path << " has more than " << kSequenceEntries
                      << " lines with a frame number and a radius; the filter takes the first " << kSequenceEntries
                      << "\n";
    }
}

void list_buttons(PluginModule &module, std::ostream &out) {
    EditorHost host(module);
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
