// One reset for every part of the stand-in.
#include "winapi/standin.h"

extern "C" void standin_reset_memory_counters();
extern "C" void standin_reset_ui_records();

extern "C" void standin_reset(void) {
    standin_reset_memory_counters();
    standin_reset_ui_records();
}
