// The mask picture: a 24-bit uncompressed BMP, chosen through the host's
// file dialog, kept in mask_file_buf and turned upright there (a picture
// stored top row first, with a negative height, already is).  Each load
// also makes the keep map that the frame pass reads, one bit a pixel,
// instead of the picture's three bytes.
#include <limits.h>
#include <string.h>

#include "inputs/inputs.h"

/* Header fields, at byte offsets from the start of the file. */
#define BMP_MAGIC_AT 0
#define BMP_PIXEL_OFFSET_AT 10
#define BMP_WIDTH_AT 18
#define BMP_HEIGHT_AT 22
#define BMP_BITS_AT 28
#define BMP_COMPRESSION_AT 30

static char mask_filter_list[] = "BMPFile (*.bmp)\0*.bmp\0"; /* the list ends in a second NUL */
static const char mask_suffix[] = ".bmp";

/* マスク用BMPファイルが開けません[%s] */
static const char msg_mask_open[] =
    "\x83\x7D\x83\x58\x83\x4E\x97\x70\x42\x4D\x50\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8A\x4A\x82\xAF\x82"
    "\xDC\x82\xB9\x82\xF1\x5B\x25\x73\x5D";
/* このBMPファイルは未対応です。 24bitRGB形式のみ対応です。 */
static const char msg_mask_unsupported[] =
    "\x82\xB1\x82\xCC\x42\x4D\x50\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCD\x96\xA2\x91\xCE\x89\x9E\x82\xC5\x82"
    "\xB7\x81\x42\x20\x32\x34\x62\x69\x74\x52\x47\x42\x8C\x60\x8E\xAE\x82\xCC\x82\xDD\x91\xCE\x89\x9E\x82\xC5"
    "\x82\xB7\x81\x42";
/* 横幅が4の倍数のBMPしか読めないのごめん */
static const char msg_mask_width[] =
    "\x89\xA1\x95\x9D\x82\xAA\x34\x82\xCC\x94\x7B\x90\x94\x82\xCC\x42\x4D\x50\x82\xB5\x82\xA9\x93\xC7\x82\xDF"
    "\x82\xC8\x82\xA2\x82\xCC\x82\xB2\x82\xDF\x82\xF1";

/* Little-endian fields; bytes past the buffer read as zero, as the bytes
 * past a short file do. */
static unsigned int byte_at(const unsigned char *buf, size_t size, size_t at) {
    return at < size ? buf[at] : 0u;
}

static unsigned int u16_at(const unsigned char *buf, size_t size, size_t at) {
    return byte_at(buf, size, at) | byte_at(buf, size, at + 1) << 8;
}

static unsigned int u32_at(const unsigned char *buf, size_t size, size_t at) {
    return byte_at(buf, size, at) | byte_at(buf, size, at + 1) << 8 | byte_at(buf, size, at + 2) << 16 |
           byte_at(buf, size, at + 3) << 24;
}

static int s32_at(const unsigned char *buf, size_t size, size_t at) {
    unsigned int u = u32_at(buf, size, at);
    /* Two's complement without relying on an out-of-range conversion. */
    return u <= 0x7FFFFFFFu ? (int)u : -(int)(~u) - 1;
}

int check_mask_header(const unsigned char *buf, size_t buf_size, MASK_HEADER *out) {
    unsigned long long end;
    int width, height, top_down;
    unsigned int offset;

    if (byte_at(buf, buf_size, BMP_MAGIC_AT) != 'B' || byte_at(buf, buf_size, BMP_MAGIC_AT + 1) != 'M' ||
        u16_at(buf, buf_size, BMP_BITS_AT) != 24 || u32_at(buf, buf_size, BMP_COMPRESSION_AT) != 0)
        return MASK_HEADER_UNSUPPORTED;

    offset = u32_at(buf, buf_size, BMP_PIXEL_OFFSET_AT);
    width = s32_at(buf, buf_size, BMP_WIDTH_AT);
    height = s32_at(buf, buf_size, BMP_HEIGHT_AT);
    if (width % 4 != 0) return MASK_HEADER_BAD_WIDTH;

    /* Beyond what the row buffer and the file buffer hold. */
    if (width < 0 || width > MASK_MAX_WIDTH) return MASK_HEADER_UNSUPPORTED;
    if (offset >= buf_size) return MASK_HEADER_UNSUPPORTED;
    /* A negative height is a picture stored top row first; a height of 0,
     * and the one negative height whose size does not fit, are no picture. */
    if (height == 0 || height == INT_MIN) return MASK_HEADER_UNSUPPORTED;
    top_down = height < 0;
    if (top_down) height = -height;
    end = (unsigned long long)offset + (unsigned long long)height * (unsigned long long)(3 * width);
    if (end > buf_size) return MASK_HEADER_UNSUPPORTED;

    out->pixel_offset = offset;
    out->width = width;
    out->height = height;
    out->top_down = top_down;
    return MASK_HEADER_OK;
}

void flip_mask_rows(unsigned char *pixels, int width, int height, unsigned char *row_buf) {
    size_t stride = (size_t)3 * (size_t)width;
    int i;
    /* Rows of no bytes: nothing to swap, however many there are. */
    if (stride == 0) return;
    for (i = 0; i < height / 2; ++i) {
        unsigned char *a = pixels + (size_t)i * stride;
        unsigned char *b = pixels + (size_t)(height - 1 - i) * stride;
        memcpy(row_buf, a, stride);
        memcpy(a, b, stride);
        memcpy(b, row_buf, stride);
    }
}

/* The widest mask's keep map, every row a frame can reach, fits in the
 * coverage map. */
static_assert((long long)MASK_KEEP_PITCH(MASK_MAX_WIDTH) * COVERAGE_ROWS * (long long)sizeof(MASK_WORD) <=
                  COVERAGE_MAP_SIZE,
              "the keep map must fit in the coverage map");

int build_mask_keep(const unsigned char *pixels, int width, int height, MASK_WORD *keep) {
    int pitch = MASK_KEEP_PITCH(width);
    int rows = height < COVERAGE_ROWS ? height : COVERAGE_ROWS;
    int y, x;
    for (y = 0; y < rows; ++y) {
        const unsigned char *m = pixels + (size_t)y * (size_t)(3 * width);
        MASK_WORD *k = keep + (size_t)y * (size_t)pitch;
        memset(k, 0, (size_t)pitch * sizeof(MASK_WORD));
        for (x = 0; x < width; ++x) {
            int sum = m[3 * x] + m[3 * x + 1] + m[3 * x + 2];
            if (sum <= MASK_CUT_THRESHOLD) k[x / MASK_WORD_BITS] |= (MASK_WORD)1 << (x % MASK_WORD_BITS);
        }
    }
    return pitch;
}

BOOL load_mask_bmp(FILTER *fp, void *editp) {
    FILTER_STATE *st = &filter_state;
    MASK_HEADER header;
    LOAD_FILE lf = {st->mask_proposed_name, sizeof st->mask_proposed_name,
                    st->mask_chosen_path, sizeof st->mask_chosen_path,
                    mask_suffix, mask_filter_list, "rb", msg_mask_open};
    FILE *file;
    size_t got;

    if (st->dialog_busy) return TRUE;
    /* The keep map goes into the coverage map. */
    if (!loader_may_run(fp, editp) || st->mask_file_buf == NULL || st->coverage_map == NULL) return FALSE;

    file = open_chosen_file(fp, editp, &lf);
    if (file == NULL) return FALSE;

    /* The old mask points into the buffer about to be overwritten. */
    st->mask_valid = 0;
    memset(st->mask_file_buf, 0, MASK_FILE_BUF_SIZE);
    got = fread(st->mask_file_buf, 1, MASK_FILE_BUF_SIZE, file); /* the rest stays zero */
    (void)got;
    fclose(file);

    switch (check_mask_header(st->mask_file_buf, MASK_FILE_BUF_SIZE, &header)) {
    case MASK_HEADER_OK:
        break;
    case MASK_HEADER_BAD_WIDTH:
        show_load_message(fp, st->mask_proposed_name, msg_mask_width, NULL);
        return FALSE;
    default:
        show_load_message(fp, st->mask_proposed_name, msg_mask_unsupported, NULL);
        return FALSE;
    }

    st->mask_pixels = st->mask_file_buf + header.pixel_offset;
    if (!header.top_down) flip_mask_rows(st->mask_pixels, header.width, header.height, st->mask_row);
    st->mask_keep_pitch = build_mask_keep(st->mask_pixels, header.width, header.height, (MASK_WORD *)st->coverage_map);
    st->mask_width = header.width;
    st->mask_stride = 3 * header.width;
    st->mask_height = header.height;
    st->mask_valid = 1;
    return TRUE;
}
