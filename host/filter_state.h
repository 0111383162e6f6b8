/*
 * The filter's one process-wide state record, and the entry points that the
 * rest of the plug-in shares.
 */
#ifndef VELKARO_FILTER_STATE_H
#define VELKARO_FILTER_STATE_H

#include "host/filter_abi.h"
#include "host/limits.h"

/* Sizes of the work buffers. */
#define MASK_FILE_BUF_SIZE (16 * 1024 * 1024)
#define COVERAGE_PITCH FRAME_MAX_W
#define COVERAGE_ROWS FRAME_MAX_H
#define COVERAGE_MAP_SIZE (COVERAGE_PITCH * COVERAGE_ROWS)
#define SEQ_TABLE_ENTRIES 65536

/* The mask's keep map, made by the mask loader at the start of coverage_map
 * (which the frame pass needs for nothing else): one bit a mask pixel, set
 * where the mask keeps the quadrant's pixel, bit x % 64 of word x / 64 of
 * the row.  Rows hold mask_keep_pitch words, the last of them always clear
 * so that 64 bits from any column of the row can be read; only the rows a
 * frame can reach are made (no more than COVERAGE_ROWS). */
typedef unsigned long long MASK_WORD;
#define MASK_WORD_BITS 64

/* Text buffers. */
#define PROPOSED_NAME_SIZE 528
#define CHOSEN_PATH_SIZE 260
#define SEQ_LINE_SIZE 512
#define MASK_ROW_BUF_SIZE 6144

/* One line of the radius sequence: from `frame` on the radius is `value`
 * tenths of a per cent. */
typedef struct SEQ_ENTRY {
    int frame;
    int value;
} SEQ_ENTRY;

typedef struct FILTER_STATE {
    unsigned char *mask_file_buf; /* MASK_FILE_BUF_SIZE bytes */
    unsigned char *coverage_map;  /* COVERAGE_MAP_SIZE bytes; holds the mask's keep map */
    SEQ_ENTRY *seq_table;         /* SEQ_TABLE_ENTRIES entries */
    int seq_count;

    unsigned char *mask_pixels; /* top row of the mask, inside mask_file_buf */
    int mask_width;
    int mask_height;
    int mask_stride;
    int mask_valid;
    int mask_keep_pitch; /* words a row of the keep map; the map counts only while mask_valid is set */

    int dialog_busy;
    int frame_busy;

    HFONT button_font;
    HWND button_mask_load;
    HWND button_mask_clear;
    HWND button_seq_load;

    char mask_proposed_name[PROPOSED_NAME_SIZE];
    char mask_chosen_path[CHOSEN_PATH_SIZE];
    char seq_proposed_name[PROPOSED_NAME_SIZE];
    char seq_chosen_path[CHOSEN_PATH_SIZE];
    char seq_line[SEQ_LINE_SIZE];
    unsigned char mask_row[MASK_ROW_BUF_SIZE];
} FILTER_STATE;

extern FILTER_STATE filter_state;

BOOL FILTER_CALL func_init(FILTER *fp);
BOOL FILTER_CALL func_exit(FILTER *fp);
BOOL FILTER_CALL func_proc(FILTER *fp, FILTER_PROC_INFO *fpip);
BOOL FILTER_CALL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void *editp, FILTER *fp);

#endif /* VELKARO_FILTER_STATE_H */
