// The radius sequence: lines of a frame number and a radius (tenths of a per
// cent), chosen through the host's file dialog, read into seq_table.
#include <string.h>

#include "inputs/inputs.h"

static char seq_filter_list[] = "CSVFile (*.csv)\0*.csv\0"; /* the list ends in a second NUL */
static const char seq_suffix[] = "_VelSeq.csv";

/* シーケンスデータ(CSV)ファイルが開けません[%s] */
static const char msg_seq_open[] =
    "\x83\x56\x81\x5B\x83\x50\x83\x93\x83\x58\x83\x66\x81\x5B\x83\x5E\x28\x43\x53\x56\x29\x83\x74\x83\x40\x83"
    "\x43\x83\x8B\x82\xAA\x8A\x4A\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x5B\x25\x73\x5D";

/* A run of digits, accumulated modulo 2^32 and read as a signed 32-bit
 * number (3000000000 gives -1294967296). */
static int as_signed(unsigned int u) {
    return u <= 0x7FFFFFFFu ? (int)u : -(int)(~u) - 1;
}

int parse_seq_line(const char *line, int *frame, int *value) {
    unsigned int run[2] = {0u, 0u};
    int runs = 0, in_run = 0;
    const char *p;

    for (p = line;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            run[runs] = run[runs] * 10u + (unsigned int)(c - '0');
            in_run = 1;
            continue;
        }
        if (in_run) {
            in_run = 0;
            if (++runs == 2) break; /* anything after the second number is ignored */
        }
        if (c == '\0') break;
    }
    if (runs < 2) return 0;
    *frame = as_signed(run[0]);
    *value = as_signed(run[1]);
    return 1;
}

int read_radius_sequence(FILE *file, SEQ_ENTRY *table, int capacity, char *line_buf, int line_size) {
    int count = 0;
    /* A line longer than the buffer comes in pieces, each parsed as a line. */
    while (count < capacity && fgets(line_buf, line_size, file) != NULL) {
        int frame, value;
        if (parse_seq_line(line_buf, &frame, &value)) {
            table[count].frame = frame;
            table[count].value = value;
            ++count;
        }
    }
    return count;
}

BOOL load_radius_sequence(FILTER *fp, void *editp) {
    FILTER_STATE *st = &filter_state;
    LOAD_FILE lf = {st->seq_proposed_name, sizeof st->seq_proposed_name,
                    st->seq_chosen_path, sizeof st->seq_chosen_path,
                    seq_suffix, seq_filter_list, "r", msg_seq_open};
    FILE *file;

    if (st->dialog_busy) return TRUE;
    if (!loader_may_run(fp, editp) || st->seq_table == NULL) return FALSE;

    file = open_chosen_file(fp, editp, &lf);
    if (file == NULL) return FALSE;

    /* The table is emptied and refilled from the file's first line on. */
    st->seq_count = read_radius_sequence(file, st->seq_table, SEQ_TABLE_ENTRIES, st->seq_line, SEQ_LINE_SIZE);
    fclose(file);
    return TRUE;
}
