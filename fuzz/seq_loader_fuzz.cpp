// Fuzzes the radius sequence as the plug-in loads it: the file goes through
// the button's whole loader into the 65,536-entry table, then frames are
// composed with the sequence in use, at frame numbers the table names.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/plugin_host.h"
#include "host/filter_state.h"
#include "inputs/inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILTER *fp = fuzz_host::filter();
    fuzz_host::set_chosen_file(data, size);
    fuzz_host::reset_settings();
    if (!load_radius_sequence(fp, fuzz_host::editp())) abort();  // a readable file always loads
    const FILTER_STATE *st = &filter_state;
    if (st->seq_count < 0 || st->seq_count > SEQ_TABLE_ENTRIES) abort();

    fp->check[CHECK_USE_SEQUENCE] = 1;
    unsigned sum = fuzz_host::compose(16, 8, 0);
    if (st->seq_count > 0) {
        // Frames at, and just before, the first and the last entry.
        const int frames[] = {st->seq_table[0].frame, st->seq_table[st->seq_count - 1].frame};
        for (int f : frames) {
            if (f < 0) continue;
            sum += fuzz_host::compose(16, 8, f);
            if (f > 0) sum += fuzz_host::compose(9, 6, f - 1);
        }
        // The swing and the true circle take the radius differently.
        fp->check[CHECK_SWING] = 1;
        fp->check[CHECK_TRUE_CIRCLE] = 1;
        sum += fuzz_host::compose(12, 10, st->seq_table[0].frame & INT_MAX);
    }
    return sum == 0x5eed ? 0 : 0;
}
