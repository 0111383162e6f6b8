// --mask and --seq: each side file through the one loader, the plug-in's
// messages and our own lines on standard error; and the buttons that `info`
// lists.
#include "cli/side_inputs.h"

#include <iostream>

#include "common/errors.h"
#include "editor/text.h"

namespace velkaro {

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
        for (const SideFileSpec &spec : side_file_table())
            if (spec.button == c.id) out << "  (--" << spec.name << ")";
        out << '\n';
    }
    host.stop();
}

}  // namespace velkaro
