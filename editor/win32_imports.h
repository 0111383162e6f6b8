// Redirecting one imported function of a loaded module (Windows only): the
// host uses it to answer the plug-in's message boxes itself, so that no box
// is ever shown and waited on.
#ifndef VELKARO_EDITOR_WIN32_IMPORTS_H
#define VELKARO_EDITOR_WIN32_IMPORTS_H

#ifdef _WIN32

#include <windows.h>

namespace velkaro {

// Points the import address table entry of `module` for `dll`!`function`
// at `replacement`.  Returns what the entry held before (so it can be put
// back), or null when the module does not import that function.
void *redirect_import(HMODULE module, const char *dll, const char *function, void *replacement);

}  // namespace velkaro

#endif  // _WIN32

#endif
