// The page's host of the plug-in, built with it into one WebAssembly module:
// the editor's part in the few pieces the page needs (the FILTER record, the
// EXFUNC callbacks, frame records with the editor's pitch, the settings
// window's buttons), and the conversions between the browser's YUV planes
// and the editor's pixels.  One plug-in, one host, one thread (the page's
// Worker).  Every function is called from JavaScript (web/src/velkaro.js).
#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/filter_abi.h"
#include "host/limits.h"
#include "control/colour.h"
#include "control/keys.h"
#include "control/setting_words.h"
#include "editor/frame_record.h"
#include "pixels/convert.h"
#include "winapi/standin.h"

extern "C" FILTER_DLL *GetFilterTable(void);

#define VK_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE

namespace {

using velkaro::YcMatrix;
using velkaro::YuvLayout;

// The version text get_sys_info reports: a current editor's, by which the
// plug-in places its buttons.
char version_text[] = "1.10";
char dll_path[] = "/velkaro.wasm";

struct MessageBoxText {
    std::string text, caption;
};

struct Host {
    FILTER filter{};
    EXFUNC exfunc{};
    std::vector<int> track, check;
    bool started = false;
    bool saving = false;

    std::string source_name;  // the clip's name, as get_file_info gives it
    FILE_INFO file_info{};
    SYS_INFO sys_info{};
    HWND settings_window = nullptr;

    // The frame handed to func_proc and its scratch frame, w x h, pitch w.
    std::vector<PIXEL_YC> edit, temp;
    int w = 0, h = 0;
    YcMatrix matrix = YcMatrix::Bt601;

    // The press being handled: the answer to its file dialog (none: the
    // dialog is cancelled), the dialogs asked for and the boxes shown.
    bool answer_given = false;
    std::string answer;
    int dialogs = 0;
    std::string dialog_filter;  // the last dialog's file-type list, entries on lines of their own
    std::vector<MessageBoxText> boxes;

    // The conversions of the last layout asked for.
    std::unique_ptr<velkaro::YuvToYc> in;
    std::unique_ptr<velkaro::YcToYuv> out;
    YuvLayout in_layout, out_layout;

    // The settings as keys (control/keys.h), one a track bar then one a
    // check box; a setting without keys keeps the value it was set to.  The
    // keys being read go into `pending`, put in force all at once.
    std::vector<std::optional<velkaro::keys::Setting>> keyed, pending;
    std::string keys_error;
    std::string keys_text;
};

Host host;

BOOL FILTER_CALL is_editing(void *editp) { return editp == &host && !host.source_name.empty() ? TRUE : FALSE; }

BOOL FILTER_CALL is_saving(void *editp) { return editp == &host && host.saving ? TRUE : FALSE; }

BOOL FILTER_CALL get_file_info(void *editp, FILE_INFO *fi) {
    if (editp != &host || fi == nullptr || host.source_name.empty()) return FALSE;
    host.file_info = FILE_INFO{};
    host.file_info.name = const_cast<char *>(host.source_name.c_str());
    host.file_info.w = host.w;
    host.file_info.h = host.h;
    *fi = host.file_info;
    return TRUE;
}

BOOL FILTER_CALL get_sys_info(void *editp, SYS_INFO *si) {
    if (si == nullptr || editp != &host) return FALSE;
    host.sys_info = SYS_INFO{};
    host.sys_info.info = version_text;
    host.sys_info.max_w = FRAME_MAX_W;
    host.sys_info.max_h = FRAME_MAX_H;
    *si = host.sys_info;
    return TRUE;
}

BOOL FILTER_CALL rgb2yc(PIXEL_YC *ycp, PIXEL *pixelp, int w) {
    if (ycp == nullptr || pixelp == nullptr) return FALSE;
    for (int i = 0; i < w; ++i) ycp[i] = velkaro::rgb_to_yc(pixelp[i], host.matrix);
    return TRUE;
}

// The plug-in's name buffer takes this many bytes and its NUL.
constexpr size_t kMaxPathBytes = 259;

BOOL FILTER_CALL dlg_get_load_name(char *name, char *filter, char *def) {
    (void)def;
    ++host.dialogs;
    host.dialog_filter.clear();
    if (filter != nullptr) {
        // NUL-separated entries, ended by an empty one; read no further
        // than a few KiB.
        const size_t limit = 4096;
        size_t at = 0;
        while (at < limit && filter[at] != '\0') {
            size_t len = 0;
            while (at + len < limit && filter[at + len] != '\0') ++len;
            host.dialog_filter.append(filter + at, len);
            host.dialog_filter += '\n';
            at += len + 1;
        }
    }
    if (name == nullptr || !host.answer_given) return FALSE;
    // A path the buffer cannot hold is refused, never cut (a cut path would
    // name another file); the page names its files short.
    if (host.answer.size() > kMaxPathBytes) return FALSE;
    std::memcpy(name, host.answer.c_str(), host.answer.size() + 1);
    return TRUE;
}

int capture_box(void *, const STANDIN_MESSAGE_BOX *box) {
    host.boxes.push_back({box->text ? box->text : "", box->caption ? box->caption : ""});
    return IDOK;
}

// The buttons the plug-in made in the settings window, in their order.
std::vector<const STANDIN_WINDOW *> buttons() {
    std::vector<const STANDIN_WINDOW *> out;
    for (int i = 0; i < standin_window_count(); ++i) {
        const STANDIN_WINDOW *w = standin_window_at(i);
        if (w != nullptr && w->parent == host.settings_window) out.push_back(w);
    }
    return out;
}

bool in_range(int i, const std::vector<int> &v) { return i >= 0 && static_cast<size_t>(i) < v.size(); }

YcMatrix matrix_of(int m) {
    switch (m) {
    case 1: return YcMatrix::Bt709;
    case 2: return YcMatrix::Bt2020;
    default: return YcMatrix::Bt601;
    }
}

YuvLayout layout_of(int depth, int half_w, int half_h, int full_range, int cosited_x, int cosited_y) {
    YuvLayout l;
    l.depth = depth;
    l.half_w = half_w != 0;
    l.half_h = half_h != 0;
    l.full_range = full_range != 0;
    l.grey = false;
    l.cosited_x = cosited_x != 0;
    l.cosited_y = cosited_y != 0;
    return l;
}

}  // namespace

// --- the plug-in's definition, read as the editor reads it -------------------

// Sets the records up as the editor does, starts the filter and announces
// its settings window; false when the plug-in gives no definition.
VK_EXPORT int vk_open(void) {
    if (host.started) return 1;
    FILTER_DLL *def = GetFilterTable();
    if (def == nullptr) return 0;
    host.filter = *def;
    host.track.assign(static_cast<size_t>(def->track_n > 0 ? def->track_n : 0), 0);
    host.check.assign(static_cast<size_t>(def->check_n > 0 ? def->check_n : 0), 0);
    for (int i = 0; i < def->track_n; ++i) host.track[static_cast<size_t>(i)] = def->track_default ? def->track_default[i] : 0;
    for (int i = 0; i < def->check_n; ++i) host.check[static_cast<size_t>(i)] = def->check_default ? def->check_default[i] : 0;
    host.filter.track = host.track.empty() ? nullptr : host.track.data();
    host.filter.check = host.check.empty() ? nullptr : host.check.data();
    host.exfunc.is_editing = &is_editing;
    host.exfunc.is_saving = &is_saving;
    host.exfunc.get_file_info = &get_file_info;
    host.exfunc.rgb2yc = &rgb2yc;
    host.exfunc.get_sys_info = &get_sys_info;
    host.exfunc.dlg_get_load_name = &dlg_get_load_name;
    host.filter.exfunc = &host.exfunc;
    host.filter.dll_hinst = reinterpret_cast<HINSTANCE>(&host);
    host.filter.dll_path = dll_path;
    standin_set_message_box_hook(&capture_box, nullptr);
    // The settings window: a window of the stand-in's, as the editor's own.
    host.settings_window = CreateWindowExA(0, "AviUtl", host.filter.name, 0, 0, 0, 0, 0, nullptr, nullptr,
                                           nullptr, nullptr);
    host.filter.hwnd = host.settings_window;
    host.keyed.assign(host.track.size() + host.check.size(), std::nullopt);
    host.pending = host.keyed;
    host.started = true;
    if (host.filter.func_init != nullptr) host.filter.func_init(&host.filter);
    if (host.filter.func_WndProc != nullptr)
        host.filter.func_WndProc(host.filter.hwnd, WM_FILTER_INIT, 0, 0, &host, &host.filter);
    return 1;
}

// Texts are the plug-in's bytes (code page 932); the page decodes them.
VK_EXPORT const char *vk_filter_name(void) { return host.filter.name ? host.filter.name : ""; }
VK_EXPORT int vk_track_count(void) { return static_cast<int>(host.track.size()); }
VK_EXPORT const char *vk_track_name(int i) {
    return in_range(i, host.track) && host.filter.track_name ? host.filter.track_name[i] : "";
}
VK_EXPORT int vk_track_min(int i) { return in_range(i, host.track) && host.filter.track_s ? host.filter.track_s[i] : 0; }
// A track bar the definition gives no end for runs to 256, as in the editor.
VK_EXPORT int vk_track_max(int i) {
    return in_range(i, host.track) && host.filter.track_e ? host.filter.track_e[i] : 256;
}
VK_EXPORT int vk_track_default(int i) {
    return in_range(i, host.track) && host.filter.track_default ? host.filter.track_default[i] : 0;
}
VK_EXPORT int vk_check_count(void) { return static_cast<int>(host.check.size()); }
VK_EXPORT const char *vk_check_name(int i) {
    return in_range(i, host.check) && host.filter.check_name ? host.filter.check_name[i] : "";
}
VK_EXPORT int vk_check_default(int i) {
    return in_range(i, host.check) && host.filter.check_default ? host.filter.check_default[i] : 0;
}

// The largest frame the filter turns; larger ones it hands back unchanged.
VK_EXPORT int vk_max_width(void) { return FRAME_MAX_W; }
VK_EXPORT int vk_max_height(void) { return FRAME_MAX_H; }

VK_EXPORT int vk_button_count(void) { return static_cast<int>(buttons().size()); }
VK_EXPORT int vk_button_id(int i) {
    auto b = buttons();
    return i >= 0 && static_cast<size_t>(i) < b.size() ? static_cast<int>(reinterpret_cast<intptr_t>(b[static_cast<size_t>(i)]->menu)) : 0;
}
VK_EXPORT const char *vk_button_caption(int i) {
    auto b = buttons();
    return i >= 0 && static_cast<size_t>(i) < b.size() ? b[static_cast<size_t>(i)]->caption : "";
}

// --- settings and the host's state ------------------------------------------

VK_EXPORT void vk_set_track(int i, int value) {
    if (in_range(i, host.track)) host.track[static_cast<size_t>(i)] = value;
}
VK_EXPORT void vk_set_check(int i, int ticked) {
    if (in_range(i, host.check)) host.check[static_cast<size_t>(i)] = ticked ? 1 : 0;
}
VK_EXPORT int vk_track(int i) { return in_range(i, host.track) ? host.track[static_cast<size_t>(i)] : 0; }
VK_EXPORT int vk_check(int i) { return in_range(i, host.check) ? host.check[static_cast<size_t>(i)] : 0; }

// The clip being edited (its name as the plug-in proposes side files by
// it); an empty name: nothing is being edited.
VK_EXPORT void vk_open_source(const char *name) { host.source_name = name ? name : ""; }
VK_EXPORT void vk_set_saving(int saving) { host.saving = saving != 0; }

// A frame's colour as every host of ours decides it (control/colour.h),
// from what the browser says of it: matrix 0 not said, 1 BT.601, 2 BT.709,
// 3 BT.2020, 4 another; range 0 not said, 1 limited, 2 full (browsers say
// nothing of the chroma's siting).  Bits: the matrix (0 BT.601, 1 BT.709,
// 2 BT.2020), 4 full range, 8 chroma cosited across, 16 cosited down.
VK_EXPORT int vk_decide_colour(int matrix, int range) {
    using M = velkaro::ColourTags::Matrix;
    using R = velkaro::ColourTags::Range;
    velkaro::ColourTags tags;
    const M matrices[] = {M::Unknown, M::Bt601, M::Bt709, M::Bt2020, M::Other};
    const R ranges[] = {R::Unknown, R::Limited, R::Full};
    tags.matrix = matrix >= 0 && matrix < 5 ? matrices[matrix] : M::Other;
    tags.range = range >= 0 && range < 3 ? ranges[range] : R::Unknown;
    const velkaro::FrameColour c = velkaro::decide_colour(tags);
    const int m = c.matrix == YcMatrix::Bt709 ? 1 : c.matrix == YcMatrix::Bt2020 ? 2 : 0;
    return m | (c.full_range ? 4 : 0) | (c.cosited_x ? 8 : 0) | (c.cosited_y ? 16 : 0);
}

// The matrix of the frames (0 BT.601, 1 BT.709, 2 BT.2020): rgb2yc's.
VK_EXPORT void vk_set_matrix(int m) { host.matrix = matrix_of(m); }

// --- keys: a setting's value at each frame ----------------------------------

namespace {

// The slot of a track bar (kind 0) or check box (kind 1); -1 for none.
int key_slot(int kind, int index) {
    if (kind == 0) return in_range(index, host.track) ? index : -1;
    if (kind == 1) return in_range(index, host.check) ? static_cast<int>(host.track.size()) + index : -1;
    return -1;
}

// A fixed value as every host of ours reads one: a whole number within the
// setting's range, refused in the same words (control/setting_words.h).
int fixed_value(const std::string &text, const velkaro::keys::Range &r, bool check_box) {
    long long v = 0;
    if (!velkaro::read_whole(text, &v)) throw std::runtime_error(velkaro::not_whole_words(r.setting, text, r.min, r.max));
    if (v < r.min || v > r.max) throw std::runtime_error(velkaro::out_of_range_words(r.setting, v, r.min, r.max, check_box));
    return static_cast<int>(v);
}

}  // namespace

// Starts reading a set of keys: the keys in force, to be changed by
// vk_keys_set and put in force by vk_keys_commit.
VK_EXPORT void vk_keys_begin(void) { host.pending = host.keyed; }

// Reads a setting's keys (or a bare number: a fixed value) for the track bar
// (kind 0) or check box (kind 1) `index`, named `name` in messages, against
// the plug-in's range; times in keys become frames at rate_num / rate_den
// frames a second.  Check boxes take 0 and 1, the background (track bar 3)
// 0 to 7, both held.  0 and the refusal in vk_keys_error when refused.
VK_EXPORT int vk_keys_set(int kind, int index, const char *name, const char *text, int rate_num, int rate_den) {
    host.keys_error.clear();
    const int slot = key_slot(kind, index);
    if (slot < 0 || name == nullptr || text == nullptr) {
        host.keys_error = "the plug-in has no such setting";
        return 0;
    }
    velkaro::keys::Range range;
    range.setting = name;
    range.min = kind == 0 ? vk_track_min(index) : 0;
    range.max = kind == 0 ? vk_track_max(index) : 1;
    range.held = kind == 1 || index == TRACK_BACKGROUND;
    const std::string t = text;
    try {
        if (t.find('=') == std::string::npos && t.find(';') == std::string::npos) {
            const int v = fixed_value(t, range, kind == 1);
            host.pending[static_cast<size_t>(slot)].emplace(velkaro::keys::Curve(static_cast<double>(v)), range);
        } else {
            host.pending[static_cast<size_t>(slot)].emplace(
                velkaro::keys::Setting::parse(t, velkaro::keys::Rate{rate_num, rate_den > 0 ? rate_den : 1}, range));
        }
    } catch (const std::exception &e) {
        host.keys_error = e.what();
        return 0;
    }
    return 1;
}
VK_EXPORT const char *vk_keys_error(void) { return host.keys_error.c_str(); }

// Puts the keys read in force; or forgets every setting's keys.
VK_EXPORT void vk_keys_commit(void) { host.keyed = host.pending; }
VK_EXPORT void vk_keys_clear(void) {
    for (auto &k : host.keyed) k.reset();
    host.pending = host.keyed;
}

// Sets every setting that has keys to its whole value at the source's frame
// (from 0): what the filter is to take for that frame.
VK_EXPORT void vk_keys_put(int source_frame) {
    const size_t tracks = host.track.size();
    for (size_t i = 0; i < host.keyed.size(); ++i) {
        if (!host.keyed[i]) continue;
        const int v = host.keyed[i]->value_at(source_frame);
        if (i < tracks)
            host.track[i] = v;
        else
            host.check[i - tracks] = v != 0 ? 1 : 0;
    }
}

// A setting's keys in force: whether it has any, whether they give every
// frame one value, and their text in frame numbers (a bare number when
// constant), as the command writes them.
VK_EXPORT int vk_keys_given(int kind, int index) {
    const int slot = key_slot(kind, index);
    return slot >= 0 && host.keyed[static_cast<size_t>(slot)] ? 1 : 0;
}
VK_EXPORT int vk_keys_constant(int kind, int index) {
    const int slot = key_slot(kind, index);
    return slot < 0 || !host.keyed[static_cast<size_t>(slot)] || host.keyed[static_cast<size_t>(slot)]->curve().constant()
               ? 1
               : 0;
}
VK_EXPORT const char *vk_keys_text(int kind, int index) {
    const int slot = key_slot(kind, index);
    host.keys_text = slot >= 0 && host.keyed[static_cast<size_t>(slot)]
                         ? host.keyed[static_cast<size_t>(slot)]->curve().to_string()
                         : "";
    return host.keys_text.c_str();
}

// --- the settings window's buttons -------------------------------------------

// Presses the button `id`: the file dialog it opens is answered with `path`
// (a file in the module's file system), or cancelled when path is null.
// Returns func_WndProc's result (true: the frame is to be drawn again).
VK_EXPORT int vk_press(int id, const char *path) {
    host.answer_given = path != nullptr;
    host.answer = path ? path : "";
    host.dialogs = 0;
    host.boxes.clear();
    LPARAM from = 0;
    for (const STANDIN_WINDOW *b : buttons())
        if (reinterpret_cast<intptr_t>(b->menu) == id) from = reinterpret_cast<LPARAM>(b->handle);
    BOOL r = FALSE;
    if (host.filter.func_WndProc != nullptr)
        r = host.filter.func_WndProc(host.filter.hwnd, WM_COMMAND, MAKEWPARAM(id, 0), from, &host, &host.filter);
    host.answer_given = false;
    return r ? 1 : 0;
}
VK_EXPORT int vk_dialog_count(void) { return host.dialogs; }
VK_EXPORT const char *vk_dialog_filter(void) { return host.dialog_filter.c_str(); }
// The message boxes of the last press.
VK_EXPORT int vk_message_count(void) { return static_cast<int>(host.boxes.size()); }
VK_EXPORT const char *vk_message_text(int i) {
    return i >= 0 && static_cast<size_t>(i) < host.boxes.size() ? host.boxes[static_cast<size_t>(i)].text.c_str() : "";
}
VK_EXPORT const char *vk_message_caption(int i) {
    return i >= 0 && static_cast<size_t>(i) < host.boxes.size() ? host.boxes[static_cast<size_t>(i)].caption.c_str()
                                                                : "";
}

// --- frames -------------------------------------------------------------------

// The frame of w x h editor pixels (pitch w) the next vk_process rewrites;
// null for a size beyond the memory.
VK_EXPORT PIXEL_YC *vk_frame(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (host.edit.size() != n) {
        host.edit.assign(n, PIXEL_YC{0, 0, 0});
        host.temp.assign(n, PIXEL_YC{0, 0, 0});
    }
    host.w = w;
    host.h = h;
    return host.edit.data();
}

// The frame through func_proc, as the editor hands it on: returns its result.
VK_EXPORT int vk_process(int frame_number, int frame_count) {
    if (host.edit.empty() || host.filter.func_proc == nullptr) return 0;
    FILTER_PROC_INFO info = velkaro::frame_record(host.edit.data(), host.temp.data(), host.w, host.h, host.w, &host,
                                                  frame_number, frame_count);
    return host.filter.func_proc(&host.filter, &info) ? 1 : 0;
}

// Turns the frame upright, as the clip's display matrix says: a signed
// permutation of its axes, the coded pixel (x, y) showing at
// (xx x + yx y, xy x + yy y), moved into the picture.  A quarter turn
// swaps the frame's width and height.  False for anything else.
VK_EXPORT int vk_turn(int xx, int xy, int yx, int yy) {
    const bool straight = xy == 0 && yx == 0 && (xx == 1 || xx == -1) && (yy == 1 || yy == -1);
    const bool quarter = xx == 0 && yy == 0 && (xy == 1 || xy == -1) && (yx == 1 || yx == -1);
    if (host.edit.empty() || !(straight || quarter)) return 0;
    if (xx == 1 && yy == 1) return 1;
    const int w = host.w, h = host.h;
    const int uw = quarter ? h : w;
    // Where coded pixel (0, 0) lands, and the steps for x and y.
    const int x0 = (xx < 0 ? w - 1 : 0) + (yx < 0 ? h - 1 : 0);
    const int y0 = (xy < 0 ? w - 1 : 0) + (yy < 0 ? h - 1 : 0);
    const ptrdiff_t step_x = xx + static_cast<ptrdiff_t>(xy) * uw, step_y = yx + static_cast<ptrdiff_t>(yy) * uw;
    host.temp = host.edit;  // the coded frame; the scratch frame is of the same size
    PIXEL_YC *base = host.edit.data() + static_cast<ptrdiff_t>(y0) * uw + x0;
    for (int y = 0; y < h; ++y) {
        const PIXEL_YC *in = host.temp.data() + static_cast<size_t>(y) * w;
        PIXEL_YC *out = base + y * step_y;
        for (int x = 0; x < w; ++x) out[x * step_x] = in[x];
    }
    host.w = uw;
    host.h = quarter ? w : h;
    return 1;
}

// Planar YUV (8 to 16 bits, chroma halved or not, limited or full range,
// the chroma samples' siting) into the frame, and the frame back out into
// planes of the same kind.  Samples of more than 8 bits are 16-bit words.
VK_EXPORT int vk_yuv_to_frame(const uint8_t *y, const uint8_t *u, const uint8_t *v, int stride_y, int stride_u,
                              int stride_v, int depth, int half_w, int half_h, int full_range, int cosited_x,
                              int cosited_y) {
    if (host.edit.empty() || depth < 8 || depth > 16) return 0;
    const YuvLayout l = layout_of(depth, half_w, half_h, full_range, cosited_x, cosited_y);
    if (!host.in || l != host.in_layout) {
        host.in = std::make_unique<velkaro::YuvToYc>(l);
        host.in_layout = l;
    }
    const uint8_t *const planes[3] = {y, u, v};
    const int strides[3] = {stride_y, stride_u, stride_v};
    host.in->convert(planes, strides, host.w, host.h, host.edit.data(), host.w, 0, host.h);
    return 1;
}

VK_EXPORT int vk_frame_to_yuv(uint8_t *y, uint8_t *u, uint8_t *v, int stride_y, int stride_u, int stride_v, int depth,
                              int half_w, int half_h, int full_range, int cosited_x, int cosited_y) {
    if (host.edit.empty() || depth < 8 || depth > 16) return 0;
    const YuvLayout l = layout_of(depth, half_w, half_h, full_range, cosited_x, cosited_y);
    if (!host.out || l != host.out_layout) {
        host.out = std::make_unique<velkaro::YcToYuv>(l);
        host.out_layout = l;
    }
    uint8_t *const planes[3] = {y, u, v};
    const int strides[3] = {stride_y, stride_u, stride_v};
    host.out->convert(host.edit.data(), host.w, host.w, host.h, planes, strides, 0, host.h);
    return 1;
}

// Interleaved chroma (NV12 and its deeper forms: bytes_per_sample 1 or 2)
// into two planes, n samples each.
VK_EXPORT void vk_split_chroma(const uint8_t *uv, uint8_t *u, uint8_t *v, int n, int bytes_per_sample) {
    if (bytes_per_sample == 2) {
        for (int i = 0; i < n; ++i) {
            std::memcpy(u + 2 * i, uv + 4 * i, 2);
            std::memcpy(v + 2 * i, uv + 4 * i + 2, 2);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        u[i] = uv[2 * i];
        v[i] = uv[2 * i + 1];
    }
}
