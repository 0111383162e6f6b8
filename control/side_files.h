// The one loader of side files (a mask picture, a radius sequence) for every
// host of ours.  It opens the user's file once, makes every check on the open
// descriptor, and presses the plug-in's button with the answer
// /proc/self/fd/N, so that the file checked is the file the plug-in reads,
// whatever the name points at by then.  It gathers the plug-in's message
// boxes (in UTF-8, with the user's name where the plug-in inserted the path
// it was given) and our own line on what was wrong or what the plug-in
// quietly made of the file (control/side_file_reasons.h).  Each host then
// shows them its own way: standard error, JSON, the bus.
#ifndef VELKARO_CONTROL_SIDE_FILES_H
#define VELKARO_CONTROL_SIDE_FILES_H

#include <functional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "editor/editor_host.h"

namespace velkaro {

enum class SideFileKind { Mask, Sequence };

struct SideFileSpec {
    SideFileKind kind;
    const char *name;  // "mask", "seq": the command's --mask, the element's property, the page's field
    int button;        // BUTTON_ID_* of host/limits.h
    const char *what;  // "mask", "radius sequence", in messages
    const char *help;  // what it is, in English
};

const std::vector<SideFileSpec> &side_file_table();
const SideFileSpec &side_file_spec(SideFileKind kind);

// A message box of the plug-in, in UTF-8.
struct PluginMessage {
    std::string caption;
    std::string text;
};

struct SideFileLoad {
    bool loaded = false;
    // The plug-in's message boxes, the user's name in place of the path it
    // was given.
    std::vector<PluginMessage> messages;
    // Refused: one line saying so ("the filter did not load the mask
    // m.bmp"), and where we can tell, another on what was wrong and what to
    // do (else "").
    std::string failure;
    std::string reason;
    // Loaded, but not as the user may think: no usable line in a sequence,
    // rows missing from a mask; else "".
    std::string warning;
};

// A file that must not reach the plug-in at all: not a regular file (the
// plug-in would wait on a pipe or read a device without end), a name longer
// than the plug-in's buffer, an empty name.  The host's usage refusal.
class SideFileRefused : public UsageError {
public:
    using UsageError::UsageError;
};

// A seam for tests: runs once the file is open and checked, before the
// plug-in is asked to read it.
struct SideFileHooks {
    std::function<void(const SideFileSpec &spec, const std::string &path)> after_check;
};

// Loads `path` through the plug-in's button on a started host with its
// source open.  Announces the settings window first where nobody has, and
// has the host editing, not saving, as the buttons need.  A sequence ticks
// the check box that puts it in use.  `prefix` spells the setting as the
// host names it ("--" for the command).  Throws SideFileRefused before the
// press; a refusal of the plug-in comes back in the result.
SideFileLoad load_side_file(EditorHost &host, SideFileKind kind, const std::string &path, const char *prefix = "",
                            const SideFileHooks &hooks = {});

// The mask switched off through the plug-in's own button.
void clear_mask(EditorHost &host);
// The radius sequence's check box unticked: the table stays loaded, unused.
void stop_using_sequence(EditorHost &host);

// A message of the plug-in (code page 932) in UTF-8, with `shown` (the
// bytes of the system's file name) in place of `given`, the path the
// plug-in was given and inserted: only where the plug-in inserted it, not
// elsewhere in its text.
std::string plugin_message_text(const std::string &text, const std::string &given, const std::string &shown);

}  // namespace velkaro

#endif
