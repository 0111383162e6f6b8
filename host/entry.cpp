// Start, end and the guarded frame callback.
#include "compose/compose.h"
#include "host/filter_state.h"
#include "winapi/winapi.h"

// Static storage starts zeroed, so every buffer pointer begins as null, which func_init reads as
// "not yet obtained".
FILTER_STATE filter_state;

static void *obtain(SIZE_T size) {
    return VirtualAlloc(NULL, size, MEM_COMMIT, PAGE_READWRITE);
}

static void release(void *p) {
    // MEM_RELEASE requires a size of 0 and frees the whole region obtained at p.
    if (p != NULL) VirtualFree(p, 0, MEM_RELEASE);
}

// Obtains the three buffers all or none: a later failure gives back the earlier ones. The result
// is TRUE even then, so success shows only in the pointers. A repeated call keeps the buffers it
// finds.
BOOL FILTER_CALL func_init(FILTER *fp) {
    (void)fp;
    FILTER_STATE *st = &filter_state;
    if (st->mask_file_buf == NULL) {
        st->mask_file_buf = (unsigned char *)obtain(MASK_FILE_BUF_SIZE);
        if (st->mask_file_buf == NULL) return TRUE;
    }
    if (st->coverage_map == NULL) {
        st->coverage_map = (unsigned char *)obtain(COVERAGE_MAP_SIZE);
        if (st->coverage_map == NULL) {
            st->mask_valid = 0; /* nothing may point into a released buffer */
            release(st->mask_file_buf);
            st->mask_file_buf = NULL;
            return TRUE;
        }
    }
    // A table that already exists is left alone together with seq_count, so a loaded sequence
    // survives a second call.
    if (st->seq_table != NULL) return TRUE;
    st->seq_table = (SEQ_ENTRY *)obtain(SEQ_TABLE_ENTRIES * sizeof(SEQ_ENTRY));
    st->seq_count = 0;
    if (st->seq_table == NULL) {
        st->mask_valid = 0;
        release(st->mask_file_buf);
        release(st->coverage_map);
        st->mask_file_buf = NULL;
        st->coverage_map = NULL;
    }
    return TRUE;
}

BOOL FILTER_CALL func_exit(FILTER *fp) {
    (void)fp;
    FILTER_STATE *st = &filter_state;
    // The mask's pixels and keep map live inside the buffers released next, so the mask is
    // invalidated first.
    st->mask_valid = 0;
    release(st->mask_file_buf);
    release(st->coverage_map);
    release(st->seq_table);
    st->mask_file_buf = NULL;
    st->coverage_map = NULL;
    st->seq_table = NULL;
    st->seq_count = 0;
    return TRUE;
}

BOOL FILTER_CALL func_proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    FILTER_STATE *st = &filter_state;
    /* A host without the tested entry (or without a function table at all)
     * is never refused. */
    int guarded = fp != NULL && fp->exfunc != NULL && fp->exfunc->reentry_probe != NULL;
    // A nested call, made while compose_frame is still running, is turned away with FALSE before
    // it touches the frame.
    if (guarded && st->frame_busy) return FALSE;
    st->frame_busy = 1;
    compose_frame(fp, fpip);
    st->frame_busy = 0;
    return TRUE;
}
