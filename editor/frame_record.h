// The editor's record for one frame (FILTER_PROC_INFO), filled from its
// buffers as the editor fills it: header only, for every stand-in of ours
// for the editor, the browser page's too, which links nothing of editor/.
#ifndef VELKARO_EDITOR_FRAME_RECORD_H
#define VELKARO_EDITOR_FRAME_RECORD_H

#include "host/filter_abi.h"

namespace velkaro {

// `edit` (w x h pixels, rows `pitch` pixels apart) to rewrite, `temp` (at
// least as many pixels) as its scratch frame.
inline FILTER_PROC_INFO frame_record(PIXEL_YC *edit, PIXEL_YC *temp, int w, int h, int pitch, void *editp,
                                     int frame_number, int frame_count) {
    FILTER_PROC_INFO info{};
    info.ycp_edit = edit;
    info.ycp_temp = temp;
    info.w = w;
    info.h = h;
    info.max_w = pitch;
    info.max_h = h;
    info.frame = frame_number;
    info.frame_n = frame_count;
    info.org_w = w;
    info.org_h = h;
    info.editp = editp;
    info.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    info.line_size = pitch * static_cast<int>(sizeof(PIXEL_YC));
    return info;
}

}  // namespace velkaro

#endif
