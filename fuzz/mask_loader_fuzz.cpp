// Fuzzes the mask picture as the plug-in loads it: the file goes through the
// button's whole loader (the dialog's answer opened, read into the 16 MiB
// buffer, the header checked, the rows turned upright), then frames of a few
// sizes and settings are composed with whatever mask is in force.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz/plugin_host.h"
#include "host/filter_state.h"
#include "inputs/inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILTER *fp = fuzz_host::filter();
    fuzz_host::set_chosen_file(data, size);
    fuzz_host::reset_settings();
    const BOOL loaded = load_mask_bmp(fp, fuzz_host::editp());
    const FILTER_STATE *st = &filter_state;
    if (loaded && !st->mask_valid) abort();
    if (st->mask_valid) {
        // What the loader promised the paste.
        if (st->mask_width < 0 || st->mask_width > MASK_MAX_WIDTH || st->mask_stride != 3 * st->mask_width) abort();
        if (st->mask_pixels < st->mask_file_buf || st->mask_pixels >= st->mask_file_buf + MASK_FILE_BUF_SIZE) abort();
        if (st->mask_height > 0 &&
            static_cast<unsigned long long>(st->mask_pixels - st->mask_file_buf) +
                    static_cast<unsigned long long>(st->mask_height) * static_cast<unsigned>(st->mask_stride) >
                MASK_FILE_BUF_SIZE)
            abort();
    }

    // The frame of the mask's own size where it is small, and a fixed one.
    int w = st->mask_valid && st->mask_width > 0 ? st->mask_width : 24;
    int h = st->mask_valid && st->mask_height > 0 ? st->mask_height : 16;
    w = w > 64 ? 64 : w;
    h = h > 64 ? 64 : h;
    unsigned sum = fuzz_host::compose(w, h, 0);
    // Blend with a crop, then the ring order on the true circle.
    fp->check[CHECK_BLEND] = 1;
    fp->track[TRACK_CUT] = 60;
    sum += fuzz_host::compose(20, 12, 45);
    fp->check[CHECK_BLEND] = 0;
    fp->check[CHECK_RING] = 1;
    fp->check[CHECK_TRUE_CIRCLE] = 1;
    fp->track[TRACK_RADIUS] = 2500;
    sum += fuzz_host::compose(7, 5, 90);
    return sum == 0x5eed ? 0 : 0;
}
