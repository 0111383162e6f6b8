// Fuzzes the mask file's parsing: the header check, then (for a header it
// accepts) turning the rows upright and reading every pixel as the quadrant
// paste does.  The bytes sit in a buffer of exactly their own size, so that
// any read or write past what the check promised shows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "inputs/inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned char *buf = (unsigned char *)malloc(size > 0 ? size : 1);
    static unsigned char row[MASK_ROW_BUF_SIZE];
    MASK_HEADER h;
    if (buf == NULL) return 0;
    if (size > 0) memcpy(buf, data, size);
    if (check_mask_header(buf, size, &h) == MASK_HEADER_OK) {
        unsigned char *px = buf + h.pixel_offset;
        size_t stride = (size_t)3 * (size_t)h.width;
        unsigned long sum = 0;
        int x, y;
        if (h.width < 0 || h.width > MASK_MAX_WIDTH || h.pixel_offset >= size) abort();
        flip_mask_rows(px, h.width, h.height, row);
        for (y = 0; h.width > 0 && y < h.height; ++y)
            for (x = 0; x < h.width; ++x) {
                const unsigned char *p = px + (size_t)y * stride + (size_t)x * 3;
                sum += (unsigned long)(p[0] + p[1] + p[2] > 383);
            }
        if (sum > (unsigned long)h.width * (unsigned long)(h.height > 0 ? h.height : 0)) abort();
    }
    free(buf);
    return 0;
}
