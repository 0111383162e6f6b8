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
#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "cli/side_file_reasons.h"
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

// The plug-in's message boxes on standard error, each with the user's file
// name where it inserted the path it was given.
void print_boxes(const ButtonPress &press, const std::string &given, const std::string &shown) {
    for (const MessageBoxInfo &box : press.message_boxes)
        std::cerr << "velkaro: " << cp932_to_utf8(box.caption) << ": " << plugin_message_text(box.text, given, shown)
                  << '\n';
}

UsageError not_regular(const SideInput &input, const std::string &path, unsigned mode) {
    // The plug-in would wait on a pipe or read a device without end.
    const std::string kind = file_kind(mode);
    return UsageError(std::string("--") + input.flag + " " + path + " is not a regular file" +
                      (kind == "not a regular file" ? "" : " but " + kind));
}

// A side file as the plug-in is to read it.
struct OpenedSideFile {
    std::string given;  // the path the plug-in is given
    int fd = -1;        // the file checked, where it is held open
    int open_error = 0; // errno of a failed open
    OpenedSideFile() = default;
    OpenedSideFile(const OpenedSideFile &) = delete;
    OpenedSideFile &operator=(const OpenedSideFile &) = delete;
    ~OpenedSideFile() {
#ifdef __linux__
        if (fd >= 0) close(fd);
#endif
    }
};

#ifdef __linux__
// A path that no file answers to: the plug-in is given it for a file that
// could not be opened, so that it shows its own message without opening
// any name a second time.
const char kNoFile[] = "/proc/self/fd/-1";

// Opens the user's file once and checks the open file.  The plug-in gets
// /proc/self/fd/N, which opens that same file again whatever the name
// points at by then; where /proc is not mounted, the name itself, as on
// other systems.
void open_side_file(const SideInput &input, const std::string &path, OpenedSideFile *out) {
    // O_NONBLOCK: a pipe swapped in for the name must not stop the open.
    out->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (out->fd < 0) {
        out->open_error = errno;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw not_regular(input, path, st.st_mode);
        out->given = kNoFile;
        return;
    }
    struct stat st {};
    if (fstat(out->fd, &st) != 0) throw UserError(std::string("--") + input.flag + " " + path + ": cannot check the file");
    if (!S_ISREG(st.st_mode)) throw not_regular(input, path, st.st_mode);
    const std::string through_proc = "/proc/self/fd/" + std::to_string(out->fd);
    struct stat again {};
    if (stat(through_proc.c_str(), &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino)
        out->given = through_proc;
    else
        out->given = path;
}

// The start of the open file and its length, for the command's own lines.
MaskVerdict judge_open_mask(const OpenedSideFile &file, const std::string &path) {
    unsigned char head[kMaskHeadBytes] = {0};
    struct stat st {};
    if (fstat(file.fd, &st) != 0) return {};
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = pread(file.fd, head + got, sizeof head - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return judge_mask(head, got, static_cast<unsigned long long>(st.st_size), path);
}

long open_sequence_lines(const OpenedSideFile &file) {
    // A descriptor of its own for the stream; reads from the start, as the
    // plug-in's do (nothing has moved the shared offset).
    const int copy = fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;
    std::FILE *f = fdopen(copy, "r");
    if (f == nullptr) {
        close(copy);
        return -1;
    }
    const long n = usable_sequence_lines(f);
    std::fclose(f);
    return n;
}
#else
// Elsewhere the plug-in opens the name itself, checked just before.
void open_side_file(const SideInput &input, const std::string &path, OpenedSideFile *out) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw not_regular(input, path, st.st_mode);
    out->given = path;
}
#endif

// The command's own line on a mask the plug-in refused, or on one it took
// that it does not all have.
MaskVerdict judge_mask_file(const OpenedSideFile &file, const std::string &path) {
#ifdef __linux__
    if (file.fd >= 0) return judge_open_mask(file, path);
#endif
    (void)file;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    unsigned char head[kMaskHeadBytes] = {0};
    const size_t got = std::fread(head, 1, sizeof head, f);
    unsigned long long size = got;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        if (end >= 0) size = static_cast<unsigned long long>(end);
    }
    std::fclose(f);
    return judge_mask(head, got, size, path);
}

// errno of opening the name for reading, 0 when it opens.
int name_open_error(const std::string &path) {
    errno = 0;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return errno != 0 ? errno : ENOENT;
    std::fclose(f);
    return 0;
}

long sequence_lines(const OpenedSideFile &file, const std::string &path) {
#ifdef __linux__
    if (file.fd >= 0) return open_sequence_lines(file);
#endif
    (void)file;
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    const long n = usable_sequence_lines(f);
    std::fclose(f);
    return n;
}

void load_one(const SideInput &input, const std::string &path, EditorHost &host, const SideInputHooks &hooks) {
    OpenedSideFile file;
    open_side_file(input, path, &file);
    // The editor's dialog gives the plug-in at most this many bytes: a file
    // that the command loads loads in the editor too.
    if (path.size() > kMaxLoadPathBytes)
        throw UserError(std::string("--") + input.flag + ": cannot give the filter " + path + ": the path is " +
                        std::to_string(path.size()) + " bytes long; the filter's file-name buffer holds " +
                        std::to_string(kMaxLoadPathBytes) + " bytes and its NUL");
    if (hooks.after_check) hooks.after_check(input.flag, path);

    const std::string given = file.given;
    host.on_load_dialog = [&given](const LoadDialogRequest &) { return LoadDialogAnswer(given); };
    ButtonPress press;
    try {
        press = host.press_button(input.button);
    } catch (const std::invalid_argument &e) {
        host.on_load_dialog = nullptr;
        throw UserError(std::string("--") + input.flag + ": " + e.what());
    }
    host.on_load_dialog = nullptr;
    print_boxes(press, given, path);
    if (!press.message_boxes.empty()) {
        // What was wrong, in the command's words: why the file could not be
        // opened, or what the plug-in's rules found in it.
        std::string why;
        // Where the plug-in opened the name itself, it can't tell why it
        // could not: open the name again to find out.
        const int open_error = file.open_error != 0 || file.fd >= 0 ? file.open_error : name_open_error(path);
        if (open_error != 0)
            why = open_failure_reason(path, open_error);
        else if (input.button == kMaskLoadButton) {
            const MaskVerdict verdict = judge_mask_file(file, path);
            if (verdict.refused) why = verdict.reason;
        }
        if (!why.empty()) std::cerr << "velkaro: " << why << '\n';
        throw UserError(std::string("the filter did not load the ") + input.what + " " + path);
    }
    if (press.dialogs == 0)
        throw UserError(std::string("the filter did not ask for the ") + input.what + " file (--" + input.flag +
                        "): it refused to load one");
    if (file.open_error != 0)
        // Given no file, the plug-in still said nothing against it.
        throw UserError(std::string("the filter did not load the ") + input.what + " " + path + ": " +
                        open_failure_reason(path, file.open_error));
    std::string warning;
    if (input.button == kMaskLoadButton)
        warning = judge_mask_file(file, path).warning;
    else
        warning = sequence_warning(path, sequence_lines(file, path));
    if (!warning.empty()) std::cerr << "velkaro: warning: " << warning << '\n';
}

}  // namespace

std::string plugin_message_text(const std::string &text, const std::string &given, const std::string &shown) {
    const size_t at = given.empty() ? std::string::npos : text.rfind(given);
    if (at == std::string::npos) return cp932_to_utf8(text);
    return cp932_to_utf8(text.substr(0, at)) + shown + cp932_to_utf8(text.substr(at + given.size()));
}

void load_side_inputs(const ParsedArgs &args, EditorHost &host, const SideInputHooks &hooks) {
    bool any = false;
    for (const SideInput &input : kSideInputs) any = any || args.value(input.flag).has_value();
    if (!any) return;
    host.init_window();
    for (const SideInput &input : kSideInputs) {
        const auto path = args.value(input.flag);
        if (!path) continue;
        if (path->empty()) throw UsageError(std::string("--") + input.flag + " needs a file name");
        if (input.button == kSeqLoadButton) {
            if (host.definition().check_n <= CHECK_USE_SEQUENCE)
                throw UserError("the plug-in has no check box for the radius sequence");
            host.set_check(CHECK_USE_SEQUENCE, true);
        }
        load_one(input, *path, host, hooks);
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
