// The page's state: the plug-in and the user's clip on the filter's own
// thread, the settings a request asks for (checked against the plug-in's
// ranges), the side files it holds, and the frames it filters.
#ifndef VELKARO_PREVIEW_PAGE_STATE_H
#define VELKARO_PREVIEW_PAGE_STATE_H

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmdline/options.h"
#include "control/side_files.h"
#include "editor/editor_host.h"
#include "io/frame_io.h"
#include "pixels/convert.h"
#include "preview/filter_thread.h"
#include "preview/temp_folder.h"

namespace velkaro {

// A request's value that is not one its setting takes.
struct BadValue {
    std::string setting;
    std::string message;
    long long minimum, maximum;  // both 0: no range to give
};

// The settings of one frame: every track bar and check box, and the frame
// number the filter sees for source frame 0.
struct Settings {
    std::vector<int> tracks;
    std::vector<int> checks;
    int start = 0;
};

// A request's values by name (its query, or a JSON body's settings).
using Values = std::multimap<std::string, std::string>;

// `text` as a whole number from lo to hi; else BadValue naming `key`.
long long whole_number(const std::string &key, const std::string &text, long long lo, long long hi);

// The side files the plug-in holds: their paths, empty for none.
struct SideFilePaths {
    std::string mask, seq;
};

class PageState {
public:
    // Loads the plug-in, opens the input and applies the command line's
    // settings and side files, on the filter thread.  Throws as the
    // command does.
    PageState(const ParsedArgs &args, TempFolder &temp);
    ~PageState();
    PageState(const PageState &) = delete;
    PageState &operator=(const PageState &) = delete;

    // Ends the plug-in and the filter thread (once).
    void close();

    // --- settings --------------------------------------------------------
    // The settings of a request: each one given checked against its range,
    // the others at their starting values.  `extra` names the other keys
    // the request may carry; their values are left in *rest.
    Settings parse_settings(const Values &values, const std::vector<std::string> &extra,
                            std::map<std::string, std::string> *rest) const;
    // The frame `n` of *rest (0 when not given), checked.
    int64_t frame_param(const std::map<std::string, std::string> &rest) const;

    // --- frames (false: the filter thread was busy too long) ---------------
    // Source frame n, filtered with `s` where `filtered`; *number is the
    // number the filter sees for it (from `s`'s start and the number the
    // source gave the frame).  Throws BadValue past the end.
    bool frame(int64_t n, const Settings &s, bool filtered, Frame *out, int *number);
    // After frame n was asked for: when played onwards, frame n+1 decoded
    // ahead on the filter thread.
    void played(int64_t n);
    // The contact sheet's tiles: each frame filtered with `s`, then shrunk
    // by `factor` at once, so that only one whole-size frame is held at a
    // time (a sheet of 100 tiles at 4K would otherwise hold 100 frames).
    bool sheet_tiles(const Settings &s, const std::vector<int> &numbers, int factor, std::vector<Frame> *tiles);

    // --- side files (null: the filter thread was busy too long) -----------
    nlohmann::json load_mask(const std::string &body, const std::string &name);
    nlohmann::json clear_mask();
    nlohmann::json load_seq(const std::string &body, const std::string &name);
    SideFilePaths side_files() const;

    // --- what is fixed once started ---------------------------------------
    nlohmann::json info_json() const;
    const ParsedArgs &args() const { return args_; }
    const VideoInfo &info() const { return info_; }
    bool test_card() const { return test_card_; }
    bool fitted() const { return fitted_; }
    int own_w() const { return own_w_; }
    int own_h() const { return own_h_; }
    const std::string &plugin_path() const { return plugin_path_; }
    const std::vector<TrackBar> &bars() const { return bars_; }
    const std::vector<CheckBox> &boxes() const { return boxes_; }
    const YcToYuv &jpeg_planes() const { return *jpeg_planes_; }
    static std::string track_key(int index);
    static std::string check_key(int index);

    FilterThread &filter() { return *filter_; }

private:
    struct CachedFrame {
        int64_t n = 0;
        int64_t index = 0;
        std::shared_ptr<const Frame> frame;
    };
    void setup_on_filter_thread();
    int frame_total() const;
    CachedFrame source_frame(int64_t n);
    void put_settings(const Settings &s);
    nlohmann::json press_with_file(SideFileKind kind, const std::string &path, const std::string &name);
    nlohmann::json press_upload(const std::string &body, const char *stem, const char *ext, SideFileKind kind,
                                const std::string &name, std::string *path);

    ParsedArgs args_;
    TempFolder &temp_;

    // --- on the filter thread only ------------------------------------------
    std::unique_ptr<FilterThread> filter_;
    std::unique_ptr<PluginModule> module_;
    std::unique_ptr<EditorHost> host_;
    std::unique_ptr<FrameSource> source_;
    int64_t next_index_ = 0;          // of the source's next frame
    std::list<CachedFrame> cache_;    // the last used first
    std::string input_name_;
    std::atomic<int64_t> last_asked_{-2};  // the frame of the last picture asked for

    // --- fixed once started ------------------------------------------------
    VideoInfo info_;
    bool test_card_ = false;
    // --fit: frames larger than the filter's limit are scaled down for it;
    // the PNG pictures are scaled back to the source's own size, as render's
    // outputs are.
    bool fitted_ = false;
    int own_w_ = 0, own_h_ = 0;
    std::string filter_name_text_;
    const FILTER_DLL *definition_ = nullptr;  // the plug-in's, read-only
    std::vector<TrackBar> bars_;
    std::vector<CheckBox> boxes_;
    std::vector<std::pair<int, std::string>> buttons_;  // identifier, caption
    std::string plugin_path_;
    Settings starting_;  // under side_m_ once started: a loaded sequence ticks its box
    std::unique_ptr<YcToYuv> jpeg_planes_;  // full-range 4:2:0, JPEG's own YCbCr

    // --- shared, under side_m_ ----------------------------------------------
    // Every upload the plug-in took is a file of its own, kept until the
    // preview ends: a render started with it, and every command line shown
    // with it, still find it after the page loads another or clears it.
    mutable std::mutex side_m_;
    std::string mask_path_;       // the mask the plug-in holds, or empty
    std::string seq_path_;
    bool closed_ = false;
};

}  // namespace velkaro

#endif
