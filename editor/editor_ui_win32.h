// The Windows host's own extras (Windows only).
#ifndef VELKARO_EDITOR_UI_WIN32_H
#define VELKARO_EDITOR_UI_WIN32_H

#ifdef _WIN32

#include <functional>

#include "editor/editor_ui.h"

namespace velkaro {

// Message boxes the plug-in showed outside every capture (answered OK, never
// shown).
int uncaptured_message_boxes();

// What a settings window made by make_host_ui does with a WM_COMMAND from
// its controls (a real click on one of its buttons); an empty handler: nothing.
void set_settings_command_handler(HWND settings, std::function<void(WPARAM, LPARAM)> handler);

}  // namespace velkaro

#endif  // _WIN32

#endif
