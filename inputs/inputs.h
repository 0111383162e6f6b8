/*
 * Side inputs: the mask picture, the radius sequence and the settings-window
 * buttons that load them.
 *
 * The two file formats are read by plain functions on memory (the mask
 * header check, the row flip, the sequence line parser, the sequence
 * reader), so that they can be exercised without the host's dialog.
 */
#ifndef VELKARO_INPUTS_H
#define VELKARO_INPUTS_H

#include <stdio.h>

#include "host/filter_state.h"
#include "host/limits.h"  /* the buttons' command identifiers */

/* The widest mask the row buffer can turn upright. */
#define MASK_MAX_WIDTH (MASK_ROW_BUF_SIZE / 3)

/* Texts shown to the user (code page 932), shared by the two loaders. */
extern const char message_caption[];

/* --- mask picture --------------------------------------------------------- */

/* What the header check found. */
enum {
    MASK_HEADER_OK = 0,
    MASK_HEADER_UNSUPPORTED = 1, /* not a 24-bit uncompressed BMP, or beyond what the buffers hold */
    MASK_HEADER_BAD_WIDTH = 2    /* width not a multiple of 4 */
};

typedef struct MASK_HEADER {
    unsigned int pixel_offset; /* from the start of the file */
    int width;
    int height;   /* rows, above 0 */
    int top_down; /* nonzero: stored top row first (a negative height in the file) */
} MASK_HEADER;

/* Checks the BMP header at the start of buf, a buffer of buf_size bytes of
 * which bytes past the file are zero; bytes past buf_size read as zero.
 * MASK_HEADER_OK promises a width of 0 to MASK_MAX_WIDTH, a height above 0
 * and a pixel array that ends within buf_size. */
int check_mask_header(const unsigned char *buf, size_t buf_size, MASK_HEADER *out);

/* Turns the pixel array upright in place (top row first), through row_buf
 * of at least 3 * width bytes. */
void flip_mask_rows(unsigned char *pixels, int width, int height, unsigned char *row_buf);

/* A mask pixel whose three bytes add up to more than this cuts the
 * quadrant's pixel away. */
#define MASK_CUT_THRESHOLD 383

/* Words a row of the keep map of a mask `width` pixels wide. */
#define MASK_KEEP_PITCH(width) (((width) + MASK_WORD_BITS - 1) / MASK_WORD_BITS + 1)

/* Makes the keep map (see filter_state.h) of the upright picture `pixels`
 * of width x height (3 * width bytes a row) in `keep`: rows 0 to
 * min(height, COVERAGE_ROWS) - 1, MASK_KEEP_PITCH(width) words each.
 * Returns the pitch. */
int build_mask_keep(const unsigned char *pixels, int width, int height, MASK_WORD *keep);

/* Runs the "ﾏｽｸBMP読込" command; true when a mask was loaded or a file
 * dialog is already open. */
BOOL load_mask_bmp(FILTER *fp, void *editp);

/* --- radius sequence ------------------------------------------------------ */

/* Scans one line (NUL-ended) for its first two runs of decimal digits; true
 * with both numbers when there are two. */
int parse_seq_line(const char *line, int *frame, int *value);

/* Reads the sequence from an open text file into the table (at most
 * `capacity` entries; later lines are left unread); returns the entries
 * stored.  line_buf has line_size bytes. */
int read_radius_sequence(FILE *file, SEQ_ENTRY *table, int capacity, char *line_buf, int line_size);

/* Runs the "半径CSV読込" command; true when a file was read or a file
 * dialog is already open. */
BOOL load_radius_sequence(FILTER *fp, void *editp);

/* --- shared by the loaders ------------------------------------------------ */

/* The proposed name: the edited file's name without its extension, then
 * suffix; an empty name when the host gives none.  A name too long for the
 * buffer is cut so that the suffix still fits. */
void propose_name(FILTER *fp, void *editp, char *out, size_t out_size, const char *suffix);

/* Whether the host's state lets a loader run: editing, not saving. */
int loader_may_run(FILTER *fp, void *editp);

/* Formats msg (with path in place of %s) into out and shows it. */
void show_load_message(FILTER *fp, char *out, const char *msg, const char *path);

/* One loader's file: its buffers, the proposal's suffix, the dialog's filter
 * list, the mode to open with and the message when it cannot be opened. */
typedef struct LOAD_FILE {
    char *proposed;
    size_t proposed_size;
    char *chosen;
    size_t chosen_size;
    const char *suffix;
    char *filter_list;
    const char *mode;
    const char *open_failed;
} LOAD_FILE;

/* Proposes a name, asks the host's dialog for the file (dialog_busy set while
 * it is open) and opens it.  NULL when the dialog was cancelled or the file
 * cannot be opened (its message then shown). */
FILE *open_chosen_file(FILTER *fp, void *editp, const LOAD_FILE *lf);

#endif /* VELKARO_INPUTS_H */
