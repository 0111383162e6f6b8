// What the two loaders share: the host's state check, the proposed name and
// the message box.
#include <string.h>

#include "inputs/inputs.h"
#include "winapi/winapi.h"

/* ベルカロフィルタ */
const char message_caption[] = "\x83\x78\x83\x8B\x83\x4A\x83\x8D\x83\x74\x83\x42\x83\x8B\x83\x5E";

int loader_may_run(FILTER *fp, void *editp) {
    const EXFUNC *ex;
    if (fp == NULL || editp == NULL) return 0;
    ex = fp->exfunc;
    // Checked here so that open_chosen_file can call dlg_get_load_name directly; get_file_info is
    // not required, and propose_name tests it itself.
    if (ex == NULL || ex->is_editing == NULL || ex->is_saving == NULL || ex->dlg_get_load_name == NULL) return 0;
    return ex->is_editing(editp) && !ex->is_saving(editp);
}

void propose_name(FILTER *fp, void *editp, char *out, size_t out_size, const char *suffix) {
    FILE_INFO fi;
    const char *name = "";
    size_t suffix_len = strlen(suffix);
    // Room for the name beside suffix and NUL: 260 bytes with "_VelSeq.csv" (11) leave 248.
    // out_size must exceed the suffix length, or this unsigned subtraction wraps.
    size_t keep = out_size - 1 - suffix_len;
    size_t n = 0;

    memset(&fi, 0, sizeof fi);
    /* No name from the host (or none at all): the proposal is the suffix alone. */
    if (fp->exfunc->get_file_info != NULL && fp->exfunc->get_file_info(editp, &fi) && fi.name != NULL)
        name = fi.name;
    while (n < keep && name[n] != '\0') ++n; /* a longer name is cut */
    memcpy(out, name, n);
    out[n] = '\0';
    // Only ever shortens the string, so the suffix still fits: "clip.avi" becomes "clip", then
    // "clip.bmp".
    PathRemoveExtensionA(out);
    n = strlen(out);
    memcpy(out + n, suffix, suffix_len + 1);
}

void show_load_message(FILTER *fp, char *out, const char *msg, const char *path) {
    if (path != NULL)
        wsprintfA(out, msg, path);
    else
        wsprintfA(out, msg);
    MessageBoxA(fp->hwnd, out, message_caption, MB_OK);
}

FILE *open_chosen_file(FILTER *fp, void *editp, const LOAD_FILE *lf) {
    FILTER_STATE *st = &filter_state;
    FILE *file;
    int found;

    propose_name(fp, editp, lf->proposed, lf->proposed_size, lf->suffix);

    // While this is set, both loaders return TRUE at once instead of opening a second dialog over
    // the same buffers.
    st->dialog_busy = 1;
    memset(lf->chosen, 0, lf->chosen_size);
    found = fp->exfunc->dlg_get_load_name(lf->chosen, lf->filter_list, lf->proposed);
    st->dialog_busy = 0;
    if (found != 1) return NULL;

    file = fopen(lf->chosen, lf->mode);
    // The proposal is finished with, so its buffer holds the message; chosen must be separate,
    // being read meanwhile.
    if (file == NULL) show_load_message(fp, lf->proposed, lf->open_failed, lf->chosen);
    // The caller closes it.
    return file;
}
