// Fuzzes the radius sequence's parsing: the whole input as one line, then
// the input as a file read by the loader's reader into a small table with
// its line buffer, both of exactly their sizes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "inputs/inputs.h"

#define FUZZ_TABLE_ENTRIES 64

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *line = (char *)malloc(size + 1);
    int frame, value, n;
    if (line == NULL) return 0;
    if (size > 0) memcpy(line, data, size);
    line[size] = '\0';
    parse_seq_line(line, &frame, &value);
    free(line);

    if (size > 0) {
        FILE *f = fmemopen((void *)data, size, "r");
        if (f != NULL) {
            SEQ_ENTRY *table = (SEQ_ENTRY *)malloc(FUZZ_TABLE_ENTRIES * sizeof(SEQ_ENTRY));
            char *buf = (char *)malloc(SEQ_LINE_SIZE);
            if (table != NULL && buf != NULL) {
                n = read_radius_sequence(f, table, FUZZ_TABLE_ENTRIES, buf, SEQ_LINE_SIZE);
                if (n < 0 || n > FUZZ_TABLE_ENTRIES) abort();
            }
            free(buf);
            free(table);
            fclose(f);
        }
    }
    return 0;
}
