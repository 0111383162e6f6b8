// A bare host for the fuzz targets: the plug-in built in, its state set up by
// func_init as the editor does, a file dialog that always answers with one
// scratch file, and a small frame to compose.
#ifndef VELKARO_FUZZ_PLUGIN_HOST_H
#define VELKARO_FUZZ_PLUGIN_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "host/filter_abi.h"

namespace fuzz_host {

// The live filter, started once (func_init) and kept for every run.
FILTER *filter();
// The project handle the callbacks take.
void *editp();
// Writes the bytes to the scratch file the dialog answers with.
void set_chosen_file(const uint8_t *data, size_t size);
// Track bars and check boxes back to their defaults.
void reset_settings();
// Composes one patterned w x h frame (at most 64 x 64) with frame number n
// through func_proc; returns a checksum so that the work is not optimised
// away.
unsigned compose(int w, int h, int n);

}  // namespace fuzz_host

#endif
