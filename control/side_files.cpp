// The one side-file loader (control/side_files.h): the file opened once and
// checked, the plug-in's button pressed with the open file, and the words on
// what came of it.  The plug-in's own limits are repeated only in
// control/side_file_reasons.*, to word its refusals.
#include "control/side_files.h"

#include <sys/stat.h>
#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "control/side_file_reasons.h"
#include "editor/text.h"
#include "host/limits.h"

namespace velkaro {

const std::vector<SideFileSpec> &side_file_table() {
    static const std::vector<SideFileSpec> table = {
        {SideFileKind::Mask, "mask", BUTTON_ID_MASK_LOAD, "mask",
         "mask picture, a 24-bit BMP: where it is light, quadrant pixels are cut away"},
        {SideFileKind::Sequence, "seq", BUTTON_ID_SEQ_LOAD, "radius sequence",
         "radius sequence, CSV lines of a frame number and a radius (tenths of a per cent)"},
    };
    return table;
}

const SideFileSpec &side_file_spec(SideFileKind kind) {
    return side_file_table()[kind == SideFileKind::Mask ? 0 : 1];
}

std::string plugin_message_text(const std::string &text, const std::string &given, const std::string &shown) {
    const size_t at = given.empty() ? std::string::npos : text.rfind(given);
    if (at == std::string::npos) return cp932_to_utf8(text);
    return cp932_to_utf8(text.substr(0, at)) + shown + cp932_to_utf8(text.substr(at + given.size()));
}

namespace {

std::string named(const SideFileSpec &spec, const char *prefix) {
    return std::string(prefix != nullptr ? prefix : "") + spec.name;
}

SideFileRefused not_regular(const SideFileSpec &spec, const char *prefix, const std::string &path, unsigned mode) {
    const std::string kind = file_kind(mode);
    return SideFileRefused(named(spec, prefix) + " " + path + " is not a regular file" +
                           (kind == "not a regular file" ? "" : " but " + kind));
}

// The user's file as the plug-in is to read it.
struct OpenedFile {
    std::string given;   // the path the plug-in is given
    int fd = -1;         // the file checked, held open
    int open_error = 0;  // errno of a failed open
    OpenedFile() = default;
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    ~OpenedFile() {
#ifdef __linux__
        if (fd >= 0) close(fd);
#endif
    }
};

#ifdef __linux__
// A path that no file answers to: the plug-in is given it for a file that
// could not be opened, so that it shows its own message without anything
// opening the name a second time.
const char kNoFile[] = "/proc/self/fd/-1";

// Opens the file once and checks the open file.  The plug-in gets
// /proc/self/fd/N, which opens that same file again whatever the name
// points at by then; where /proc is not mounted, the name itself.
void open_checked(const SideFileSpec &spec, const char *prefix, const std::string &path, OpenedFile *out) {
    // O_NONBLOCK: a pipe swapped in for the name must not stop the open.
    out->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (out->fd < 0) {
        out->open_error = errno;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw not_regular(spec, prefix, path, st.st_mode);
        out->given = kNoFile;
        return;
    }
    struct stat st {};
    if (fstat(out->fd, &st) != 0) throw SideFileRefused(named(spec, prefix) + " " + path + ": cannot check the file");
    if (!S_ISREG(st.st_mode)) throw not_regular(spec, prefix, path, st.st_mode);
    // A regular file: reads of it never wait, but nothing needs the flag
    // now.
    const int flags = fcntl(out->fd, F_GETFL);
    if (flags >= 0) fcntl(out->fd, F_SETFL, flags & ~O_NONBLOCK);
    const std::string through_proc = "/proc/self/fd/" + std::to_string(out->fd);
    struct stat again {};
    if (stat(through_proc.c_str(), &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino)
        out->given = through_proc;
    else
        out->given = path;
}

MaskVerdict judge_open_mask(const OpenedFile &file, const std::string &path) {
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

long open_sequence_lines(const OpenedFile &file) {
    // A descriptor of its own for the stream, read from the start as the
    // plug-in reads.
    const int copy = fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;
    if (lseek(copy, 0, SEEK_SET) < 0) {
        close(copy);
        return -1;
    }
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
void open_checked(const SideFileSpec &spec, const char *prefix, const std::string &path, OpenedFile *out) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw not_regular(spec, prefix, path, st.st_mode);
    out->given = path;
}
#endif

MaskVerdict judge_mask_file(const OpenedFile &file, const std::string &path) {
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

long sequence_lines(const OpenedFile &file, const std::string &path) {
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

// errno of opening the name for reading, 0 when it opens: where the plug-in
// opened the name itself, it cannot tell why it could not.
int name_open_error(const std::string &path) {
    errno = 0;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return errno != 0 ? errno : ENOENT;
    std::fclose(f);
    return 0;
}

// The buttons work while the editor edits, not while it saves.
struct EditingNotSaving {
    EditorHost &host;
    bool was_saving;
    explicit EditingNotSaving(EditorHost &h) : host(h), was_saving(h.saving()) { host.set_saving(false); }
    ~EditingNotSaving() { host.set_saving(was_saving); }
    EditingNotSaving(const EditingNotSaving &) = delete;
    EditingNotSaving &operator=(const EditingNotSaving &) = delete;
};

}  // namespace

SideFileLoad load_side_file(EditorHost &host, SideFileKind kind, const std::string &path, const char *prefix,
                            const SideFileHooks &hooks) {
    const SideFileSpec &spec = side_file_spec(kind);
    if (path.empty()) throw SideFileRefused(named(spec, prefix) + " needs a file name");
    if (kind == SideFileKind::Sequence && host.definition().check_n <= CHECK_USE_SEQUENCE)
        throw SideFileRefused("the plug-in has no check box for the radius sequence");
    OpenedFile file;
    open_checked(spec, prefix, path, &file);
    // The editor's dialog gives the plug-in at most this many bytes: a file
    // that loads here loads in the editor too.
    if (path.size() > kMaxLoadPathBytes)
        throw SideFileRefused(named(spec, prefix) + ": cannot give the filter " + path + ": the path is " +
                              std::to_string(path.size()) + " bytes long; the filter's file-name buffer holds " +
                              std::to_string(kMaxLoadPathBytes) + " bytes and its NUL");
    if (hooks.after_check) hooks.after_check(spec, path);

    EditingNotSaving editing(host);
    if (!host.window_announced()) host.init_window();
    if (kind == SideFileKind::Sequence) host.set_check(CHECK_USE_SEQUENCE, true);
    const std::string given = file.given;
    host.on_load_dialog = [&given](const LoadDialogRequest &) { return LoadDialogAnswer(given); };
    ButtonPress press;
    try {
        press = host.press_button(spec.button);
    } catch (const std::invalid_argument &e) {
        host.on_load_dialog = nullptr;
        throw SideFileRefused(named(spec, prefix) + ": " + e.what());
    }
    host.on_load_dialog = nullptr;

    SideFileLoad out;
    for (const MessageBoxInfo &box : press.message_boxes)
        out.messages.push_back({cp932_to_utf8(box.caption), plugin_message_text(box.text, given, path)});
    if (!press.message_boxes.empty()) {
        // What was wrong, in our words: why the file could not be opened,
        // or what the plug-in's rules found in it.
        const int open_error = file.open_error != 0 || file.fd >= 0 ? file.open_error : name_open_error(path);
        if (open_error != 0)
            out.reason = open_failure_reason(path, open_error);
        else if (kind == SideFileKind::Mask)
            out.reason = judge_mask_file(file, path).reason;
        out.failure = std::string("the filter did not load the ") + spec.what + " " + path;
        return out;
    }
    if (press.dialogs == 0) {
        out.failure = std::string("the filter did not ask for the ") + spec.what + " file (" + named(spec, prefix) +
                      "): it refused to load one";
        return out;
    }
    if (file.open_error != 0) {
        // Given no file, the plug-in still said nothing against it.
        out.failure = std::string("the filter did not load the ") + spec.what + " " + path + ": " +
                      open_failure_reason(path, file.open_error);
        return out;
    }
    out.loaded = true;
    out.warning = kind == SideFileKind::Mask ? judge_mask_file(file, path).warning
                                             : sequence_warning(path, sequence_lines(file, path));
    return out;
}

void clear_mask(EditorHost &host) {
    EditingNotSaving editing(host);
    if (!host.window_announced()) host.init_window();
    host.press_button(BUTTON_ID_MASK_CLEAR);
}

void stop_using_sequence(EditorHost &host) {
    if (host.definition().check_n > CHECK_USE_SEQUENCE) host.set_check(CHECK_USE_SEQUENCE, false);
}

}  // namespace velkaro
