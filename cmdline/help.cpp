// The text of --help, and of one command's own: --help pads each flag to 18
// columns, the width of most, so that the texts line up.
#include "cmdline/options.h"

#include <sstream>

#include "cmdline/words.h"

namespace velkaro {

namespace {

// The option lines of the flags that `command` takes (all: "").
void flag_lines(std::ostringstream &s, const std::string &command) {
    // The test for an empty command must come first, since command_takes would answer false for it
    // and leave the full help without options.
    for (const FlagSpec &f : flag_table()) {
        if (!command.empty() && !command_takes(command, f)) continue;
        // The left part is put together first because its length sets the padding: "--overwrite,
        // -y" has 15 characters and gets 3 spaces. "--streams-from INPUT" has 20, so it gets none
        // and its text starts further right; the single space written before the help text still
        // keeps the two apart.
        std::string left = dashed(f.name);
        if (const char *a = alias_of(f.name)) left += ", " + dashed(a);
        if (f.value_name) left += std::string(" ") + f.value_name;
        // The equals sign is part of what is shown because the value is optional, unlike the value
        // name of the line before, which follows a space.
        if (f.kind == FlagKind::Check) left += "[=KEYS]";  // --ccw alone ticks it
        s << "  " << left;
        for (size_t n = left.size(); n < 18; ++n) s << ' ';
        s << ' ' << f.help << '\n';
    }
    // The bare -- is no entry of flag_table(), so its line is written by hand for the full help,
    // render and sheet.
    if (command.empty() || command == "render" || command == "sheet")
        s << "  -- INPUT           INPUT as it is, even if it starts with a dash\n";
}

// Shared by the full help and each command's own, so the meanings of the exit codes are kept in
// one place. A change to a code elsewhere has to be repeated here by hand.
const char kExitStatus[] =
    "exit status:\n"
    "  0        done\n"
    "  1        failed while working: an input that can't be read or decoded at all, a side\n"
    "           file the plug-in refuses, a write error, a full disk, an output that\n"
    "           appeared while rendering\n"
    "  2        the command line can't be carried out: an unknown flag or bad value, an\n"
    "           unsupported output, an existing output without --overwrite, an output\n"
    "           that is one of the inputs, a side file that isn't a regular file, a render\n"
    "           that would need more memory than the process may use\n"
    "  128+N    stopped by signal N (130: Ctrl-C); 141: the reader of the video on\n"
    "           standard output (-o -) went away\n";

}  // namespace

// The usage lines here are written out apart from those in command_table(), so a change to a
// command's usage has to be made in both. The options come from flag_table() and follow it by
// themselves.
std::string usage_text() {
    std::ostringstream s;
    s << "usage: velkaro render [[-i] INPUT] -o OUTPUT [options] [-- INPUT]\n"
         "       velkaro sheet [INPUT] -o SHEET.png [--count N] [options]\n"
         "       velkaro preview [[-i] INPUT] [options] [--port N] [--no-open]\n"
         "       velkaro demo [DIR] [--overwrite] [--quiet]\n"
         "       velkaro join PART... -o OUTPUT [--streams-from INPUT]\n"
         "       velkaro join --status FOLDER\n"
         "       velkaro info [--plugin PATH] [--settings FILE]\n"
         "       velkaro --help | --version\n"
         "       velkaro COMMAND --help       that command's options alone\n"
         "\n"
         "Cuts every frame into its four quadrants and moves them round the frame centre.\n"
         "INPUT: a video file, a picture, a numbered picture sequence (img%04d.png) or raw\n"
         ".yc48 frames (with --size); without INPUT, the built-in test card (640x480,\n"
         "30 fps, 12 s).  `velkaro demo` renders the test card with a few settings into DIR\n"
         "(default velkaro-demo), an .mp4 and a .gif each.  `velkaro sheet` shows --count\n"
         "frames of one whole turn side by side, each with its frame number, in one picture.\n"
         "`velkaro preview` shows the filtered frame of INPUT live in the browser, beside\n"
         "the settings: on 127.0.0.1 only, at the address it prints (with its token), until\n"
         "Ctrl-C.  `velkaro join` puts the parts of a render made with --chunk together.\n"
         "\n"
         "options:\n";
    // The empty name asks for every flag, whichever command takes it.
    flag_lines(s, "");
    s << "\n"
         "Settings take keys, values that change over the clip: --radius \"0=100;40=500\" (linear),\n"
         "|= held, ~= smooth; --ccw=\"0=0;24=1\" for a check box.  Positions count the source's\n"
         "frames, or HH:MM:SS.mmm.  More in docs/settings.md.\n"
         "Track-bar ranges and defaults: velkaro info\n"
         "One command's options alone: velkaro COMMAND --help\n"
         "\n"
      << kExitStatus;
    return s.str();
}

// Takes the usage and the text from command_table() and lists only the flags command_takes
// accepts. For web these are --port, --no-open, --page, --help and --version.
std::string command_usage_text(const std::string &command) {
    const CommandSpec *c = find_command(command);
    // help has no options worth a page of its own, and an unknown name has no entry to read, so
    // both get the full text. The null test also guards the uses of c below.
    if (c == nullptr || command == "help") return usage_text();
    std::ostringstream s;
    s << "usage: " << c->usage << "\n\n" << c->about << "\noptions:\n";
    flag_lines(s, command);
    // The lines on keys are left out for other commands, since apply_settings refuses keys that
    // change over the clip for a host that takes one value a setting.
    if (command == "render" || command == "sheet")
        s << "\n"
             "Settings take keys, values that change over the clip: --radius \"0=100;40=500\" (linear),\n"
             "|= held, ~= smooth; --ccw=\"0=0;24=1\" for a check box.  More in docs/settings.md.\n"
             "Track-bar ranges and defaults: velkaro info\n";
    s << "\n" << kExitStatus;
    return s.str();
}

}  // namespace velkaro
