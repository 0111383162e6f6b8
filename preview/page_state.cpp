// The page's state over the plug-in and the clip (preview/page_state.h).
#include "preview/page_state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cmdline/inputs.h"
#include "common/errors.h"
#include "control/frame_number.h"
#include "control/frame_size.h"
#include "control/settings.h"
#include "control/side_files.h"
#include "editor/text.h"
#include "host/limits.h"
#include "media/media.h"
#include "pictures/contact_sheet.h"
#include "preview/preview.h"

namespace velkaro {

using json = nlohmann::json;

namespace {

// The setting of a field of the page: the table's, and "seq" for the box
// that a loaded sequence ticks.
const SettingSpec *field_setting(const std::string &key) {
    // Null means that `key` is no setting, and parse_settings() goes on to the other names it
    // knows.
    if (key == sequence_check().name) return &sequence_check();
    return find_setting(key);
}

std::string hint(SettingKind kind, int index) {
    const SettingSpec *spec = find_setting(kind, index);
    return spec != nullptr ? spec->help : "";
}

// Our own line on an upload, with `name` (the file as the user named it)
// for the server's copy at `path`, which the loader's words name.
std::string as_named(std::string text, const std::string &path, const std::string &name) {
    // The search goes on behind the inserted name, so a name that itself contains the path is not
    // replaced again without end.
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size()))
        text.replace(at, path.size(), name);
    return text;
}

// A message of the plug-in, with `name` where the loader put the server's
// copy's path in place of the one the plug-in inserted (the last), and not
// elsewhere in its text.
std::string plugin_text_named(std::string text, const std::string &path, const std::string &name) {
    const size_t at = text.rfind(path);
    if (at != std::string::npos) text.replace(at, path.size(), name);
    return text;
}

}  // namespace

// Stricter than strtoll, which would pass over leading spaces, take a plus sign and stop at the
// first odd character: here only digits after an optional minus are taken. "-5" passes, while
// "+5", " 5", "5x" and "-" are refused.
long long whole_number(const std::string &key, const std::string &text, long long lo, long long hi) {
    const BadValue bad{key, key + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                ", not '" + text + "'",
                       lo, hi};
    // The longest 64-bit value, -9223372036854775808, has 20 characters with its sign.
    if (text.empty() || text.size() > 20) throw bad;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) throw bad;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') throw bad;
    // strtoll sets errno only on failure, so an old value must be cleared first.
    // "9999999999999999999" has 19 digits and passes the checks above, but overflows and is caught
    // by ERANGE.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) throw bad;
    return v;
}

std::string PageState::track_key(int index) {
    const SettingSpec *spec = find_setting(SettingKind::TrackBar, index);
    return spec != nullptr ? spec->name : "track" + std::to_string(index);
}

std::string PageState::check_key(int index) {
    const SettingSpec *spec = find_setting(SettingKind::CheckBox, index);
    return spec != nullptr ? spec->name : "check" + std::to_string(index);
}

// Returns only when the setup has ended on the filter thread. The job holds these locals by
// reference, which holds good because the constructor waits for `done` before leaving.
PageState::PageState(const ParsedArgs &args, TempFolder &temp) : args_(args), temp_(temp) {
    filter_ = std::make_unique<FilterThread>(std::chrono::seconds(kPreviewQueueSeconds));
    // The plug-in is loaded and started on the thread that calls it.
    std::exception_ptr error;
    std::mutex done_m;
    std::condition_variable done_cv;
    bool done = false;
    filter_->post([&] {
        try {
            setup_on_filter_thread();
        } catch (...) {
            error = std::current_exception();
        }
        // Notified with the lock still held: the constructor cannot wake and destroy `done_cv`
        // while notify_all() is still using it.
        std::lock_guard<std::mutex> lock(done_m);
        done = true;
        done_cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(done_m);
        done_cv.wait(lock, [&] { return done; });
    }
    // A constructor that throws gets no destructor call, so what the setup had already made is
    // taken down here, before the error goes on to the caller.
    if (error) {
        close();
        std::rethrow_exception(error);
    }
}

PageState::~PageState() { close(); }

// Comes from the destructor, and from the constructor after a failed setup; closed_ makes a second
// call do nothing.
void PageState::close() {
    if (closed_) return;
    closed_ = true;
    // Taken down on the thread that made them, and in this order: the host was built on the module
    // and must go before it. After a setup that failed midway the host may be missing or not
    // started.
    filter_->run([this] {
        source_.reset();
        if (host_) {
            if (host_->started()) host_->stop();
            host_.reset();
        }
        module_.reset();
    });
    filter_->stop();
}

// The order counts: settings go in before start(), side files after it, and starting_ is read back
// last, so that it holds what both have left in the host.
void PageState::setup_on_filter_thread() {
    module_ = load_plugin(args_);
    plugin_path_ = module_->path();
    host_ = std::make_unique<EditorHost>(*module_);
    apply_settings(args_, *host_);
    source_ = open_input(args_, &input_name_);
    // Without --fit nothing is scaled. info() is read after the fitting, so info_ holds the size
    // the filter works on, while own_w_ and own_h_ keep the size before it.
    fitted_ = args_.has("fit") && fit_media_source(*source_, FRAME_MAX_W, FRAME_MAX_H, &own_w_, &own_h_);
    info_ = source_->info();
    if (!fitted_) {
        own_w_ = info_.w;
        own_h_ = info_.h;
    }
    test_card_ = args_.positional.empty();
    check_frame_size(info_.w, info_.h, true, input_name_);
    // A negative count means that the length is not known, and passes.
    if (info_.frame_count == 0) throw UserError(input_name_ + " holds no frames");
    host_->set_rgb2yc_matrix(info_.matrix);
    host_->open_source(input_name_);
    host_->start();
    load_side_inputs(args_, *host_);
    host_->init_window();
    const FILTER_DLL &def = host_->definition();
    // Kept as a pointer, not a copy: parse_settings() can use it only while the host and its
    // plug-in are loaded.
    definition_ = &def;
    filter_name_text_ = filter_name(def);
    bars_ = track_bars(def);
    boxes_ = check_boxes(def);
    // The captions come in code page 932, and JSON text must be UTF-8.
    for (const ControlInfo &c : host_->controls()) buttons_.emplace_back(c.id, cp932_to_utf8(c.caption));
    // Entry i belongs to bars_[i], as the checks do to boxes_[i]; info_json() walks them by one
    // index.
    for (size_t i = 0; i < bars_.size(); ++i) starting_.tracks.push_back(host_->track(static_cast<int>(i)));
    for (size_t i = 0; i < boxes_.size(); ++i) starting_.checks.push_back(host_->check(static_cast<int>(i)) ? 1 : 0);
    if (auto s = args_.value("start")) starting_.start = parse_int(*s, "--start");
    YuvLayout jpeg_layout;
    jpeg_layout.full_range = true;
    jpeg_planes_ = std::make_unique<YcToYuv>(jpeg_layout);
    if (auto m = args_.value("mask")) mask_path_ = *m;
    if (auto q = args_.value("seq")) seq_path_ = *q;
}

// 0 stands for a count that is unknown or does not fit an int.
int PageState::frame_total() const {
    return info_.frame_count > 0 && info_.frame_count <= INT_MAX ? static_cast<int>(info_.frame_count) : 0;
}

// Called only from jobs on the filter thread, so source_, next_index_ and cache_ need no lock.
// next_index_ is the frame that the open source would read next.
PageState::CachedFrame PageState::source_frame(int64_t n) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->n == n) {
            // Moves the frame to the front without copying it, so the back of the list is the one
            // unused for longest.
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front();
        }
    // Onwards by passing over frames when that is near; else the input
    // opened again and the frame found as `render --from N` finds it.
    const int64_t near = std::max<int64_t>(info_.fps.num > 0 ? 2 * info_.fps.num / std::max(1, info_.fps.den) : 60, 8);
    // At 30 frames a second `near` is 60: with next_index_ at 100, frame 160 is reached by passing
    // over 60, while 161 or 99 opens the input again. At 2 a second the floor of 8 holds instead
    // of 4.
    if (!source_ || n < next_index_ || n - next_index_ > near) {
        source_.reset();
        // A local name, since input_name_ is read by info_json() on other threads and must not be
        // written after the setup.
        std::string name;
        source_ = open_input(args_, &name);
        int w = 0, h = 0;
        // The newly opened source must be scaled again, or its frames would not have the size in
        // info_.
        if (fitted_) fit_media_source(*source_, FRAME_MAX_W, FRAME_MAX_H, &w, &h);
        next_index_ = 0;
        source_->set_end(-1);
        if (source_->can_seek()) {
            if (!source_->seek(n))
                throw BadValue{"n", "frame " + std::to_string(n) + " is past the end of " + input_name_, 0,
                               info_.frame_count - 1};
            // After a seek the loop below has nothing to pass over; without seeking it counts up
            // from 0.
            next_index_ = n;
        }
    }
    while (next_index_ < n) {
        if (!source_->skip()) {
            // A source at its end is dropped, so the next call opens it afresh. next_index_ stays
            // at the number of frames passed: if skipping fails at 120, the last frame is 119,
            // which is the limit reported when the count is unknown.
            source_.reset();
            throw BadValue{"n", "frame " + std::to_string(n) + " is past the end of " + input_name_, 0,
                           info_.frame_count > 0 ? info_.frame_count - 1 : next_index_ - 1};
        }
        ++next_index_;
    }
    auto frame = std::make_shared<Frame>(info_.w, info_.h);
    if (!source_->read(*frame)) {
        source_.reset();
        throw BadValue{"n", "frame " + std::to_string(n) + " is past the end of " + input_name_, 0,
                       info_.frame_count > 0 ? info_.frame_count - 1 : n - 1};
    }
    // The source's own number where it has one, else `n`; frame() works out the number for the
    // filter from it.
    const int64_t index = source_->index() >= 0 ? source_->index() : n;
    next_index_ = n + 1;
    cache_.push_front(CachedFrame{n, index, frame});
    // `pitch` counts pixels, not bytes, hence the size of a pixel.
    const size_t frame_bytes = static_cast<size_t>(frame->pitch) * static_cast<size_t>(frame->h) * sizeof(PIXEL_YC);
    // The newest frame stays even when it alone is over the byte limit, since it is returned from
    // the front. A frame dropped here lives on while a caller still holds its pointer.
    while (cache_.size() > 1 && (cache_.size() > kPreviewCacheFrames || cache_.size() * frame_bytes > kPreviewCacheBytes))
        cache_.pop_back();
    return cache_.front();
}

// Puts every bar and box, not only the changed ones, so nothing remains of an earlier request's
// settings. To be called on the filter thread.
void PageState::put_settings(const Settings &s) {
    for (size_t i = 0; i < s.tracks.size(); ++i) host_->set_track(static_cast<int>(i), s.tracks[i]);
    for (size_t i = 0; i < s.checks.size(); ++i) host_->set_check(static_cast<int>(i), s.checks[i] != 0);
}

// A field that is not given takes its value from starting_, not from the request before. `extra`
// names further fields that are passed on unread in `rest`; any other key is refused.
Settings PageState::parse_settings(const Values &values, const std::vector<std::string> &extra,
                                   std::map<std::string, std::string> *rest) const {
    Settings s;
    {
        // A loaded sequence ticks its box among them meanwhile.
        std::lock_guard<std::mutex> lock(side_m_);
        s = starting_;
    }
    for (const auto &[key, value] : values) {
        if (key == "token") continue;
        if (const SettingSpec *spec = field_setting(key)) {
            const bool track = spec->kind == SettingKind::TrackBar;
            std::vector<int> &held = track ? s.tracks : s.checks;
            // The table may know a setting that the loaded plug-in lacks; without this check the
            // write below would go past the end.
            if (spec->index >= static_cast<int>(held.size())) throw BadValue{key, "the plug-in has no " + key, 0, 0};
            try {
                held[static_cast<size_t>(spec->index)] = parse_setting(*definition_, *spec, value);
            } catch (const SettingRefused &e) {
                throw BadValue{key, e.what(), e.minimum, e.maximum};
            }
        } else if (key == "start") {
            s.start = static_cast<int>(whole_number(key, value, INT_MIN, INT_MAX));
        } else if (std::find(extra.begin(), extra.end(), key) != extra.end()) {
            if (rest) (*rest)[key] = value;
        } else {
            throw BadValue{key, "there is no setting " + key, 0, 0};
        }
    }
    return s;
}

// Without "n" it is the first frame. For 300 frames the range is 0 to 299; with the count unknown
// it goes to INT_MAX, and source_frame() finds the real end.
int64_t PageState::frame_param(const std::map<std::string, std::string> &rest) const {
    auto it = rest.find("n");
    const long long last = info_.frame_count > 0 ? info_.frame_count - 1 : INT_MAX;
    if (it == rest.end()) return 0;
    return whole_number("n", it->second, 0, last);
}

// False means that the job never ran, with `*out` and `*number` untouched. A wrong value is kept
// in `bad` and thrown again on the caller's thread.
bool PageState::frame(int64_t n, const Settings &s, bool filtered, Frame *out, int *number) {
    std::optional<BadValue> bad;
    const bool ran = filter_->run([&] {
        try {
            const CachedFrame c = source_frame(n);
            // The one number the filter sees for it, from the source's own.
            try {
                *number = filter_frame_number(s.start, c.index);
            } catch (const UsageError &e) {
                throw BadValue{"start", e.what(), 0, 0};
            }
            *out = *c.frame;
            if (!filtered) return;
            // In the same job as process(), so no other request's settings can come between. The
            // filter works on the copy in `*out`; the cached frame stays unfiltered for later use.
            put_settings(s);
            host_->set_saving(true);
            host_->process(*out, *number, frame_total());
            host_->set_saving(false);
        } catch (const BadValue &b) {
            bad = b;
        }
    });
    if (bad) throw *bad;
    return ran;
}

// Asking for 7 and then 8 counts as playing, and 9 is decoded ahead; a jump from 7 to 20 only
// notes 20. Nothing is queued after the last frame.
void PageState::played(int64_t n) {
    // Played onwards: the next frame is decoded while this one is encoded
    // and sent.
    if (n == last_asked_.exchange(n) + 1 && (info_.frame_count < 0 || n + 1 < info_.frame_count))
        filter_->post([this, n] {
            try {
                bool cached = false;
                // Only looks, without moving a frame found to the front as source_frame() would.
                // The decoded frame is not used here; it waits in the cache for its request.
                for (const CachedFrame &c : cache_) cached = cached || c.n == n + 1;
                if (!cached) source_frame(n + 1);
            } catch (...) {
                // Asked for again, it gives its error then.
            }
        });
    else
        last_asked_ = n;
}

// The whole sheet is one job, so all its tiles share one set of settings. They are added to
// `tiles` in the order of `numbers`.
bool PageState::sheet_tiles(const Settings &s, const std::vector<int> &numbers, int factor, std::vector<Frame> *tiles) {
    return filter_->run([&] {
        put_settings(s);
        host_->set_saving(true);
        // A source shorter than the turn holds its last frame, as the sheet
        // command's does.
        const int64_t last = info_.frame_count > 0 ? info_.frame_count - 1 : INT64_MAX;
        std::shared_ptr<const Frame> held_frame;
        for (int number : numbers) {
            std::shared_ptr<const Frame> f;
            if (!held_frame) {
                try {
                    // With 100 frames, number 120 takes frame 99, but process() below is still
                    // given 120.
                    f = source_frame(std::min<int64_t>(number, last)).frame;
                } catch (const BadValue &) {
                    // The source ended before its count: its last frame
                    // stands for the rest.
                    f = source_frame(std::max<int64_t>(0, next_index_ - 1)).frame;
                    held_frame = f;
                }
                // Once a frame is held, all later numbers get it, so `numbers` must be in rising
                // order.
                if (number >= last) held_frame = f;
            } else {
                f = held_frame;
            }
            // The filter writes into the frame it is given, and the one in the cache must not
            // change.
            Frame copy = *f;
            f.reset();
            host_->process(copy, number);
            tiles->push_back(shrink_frame(copy, factor));
        }
        host_->set_saving(false);
    });
}

// --- side files ----------------------------------------------------------------

json PageState::press_with_file(SideFileKind kind, const std::string &path, const std::string &name) {
    // To be called on the filter thread. It ends in one of three ways: the file is refused with
    // SideFileRefused, the load fails, or it succeeds, perhaps with a warning. The path is
    // replaced by the user's own file name in the texts given back.
    json out;
    SideFileLoad load;
    try {
        load = load_side_file(*host_, kind, path);
    } catch (const SideFileRefused &e) {
        out["ok"] = false;
        out["messages"] = json::array();
        out["message"] = as_named(e.what(), path, name);
        out["line"] = out["message"];
        return out;
    }
    out["ok"] = load.loaded;
    json messages = json::array();
    for (const PluginMessage &m : load.messages)
        messages.push_back({{"caption", m.caption}, {"text", plugin_text_named(m.text, path, name)}});
    // "message" is the plug-in's first message as "caption: text", or our own failure when it gave
    // none; "line" is our own wording, the reason before the failure.
    if (!load.loaded) {
        out["messages"] = messages;
        const std::string failure = as_named(load.failure, path, name);
        out["message"] = messages.empty() ? failure
                                          : messages[0]["caption"].get<std::string>() + ": " +
                                                messages[0]["text"].get<std::string>();
        out["line"] = load.reason.empty() ? failure : as_named(load.reason, path, name);
    } else if (!load.warning.empty()) {
        out["warning"] = as_named(load.warning, path, name);
    }
    return out;
}

// The file is written before the job is queued, so the filter thread does not wait for the disk.
// Null means that the job never ran; the file is then removed, as it is after an exception.
// Otherwise it stays, and the caller decides by "ok".
json PageState::press_upload(const std::string &body, const char *stem, const char *ext, SideFileKind kind,
                             const std::string &name, std::string *path) {
    *path = temp_.file(stem, ext);
    write_whole(*path, body);
    json out;
    bool ran = false;
    try {
        ran = filter_->run([&] { out = press_with_file(kind, *path, name); });
    } catch (...) {
        std::remove(path->c_str());
        throw;
    }
    if (!ran) {
        std::remove(path->c_str());
        return nullptr;
    }
    return out;
}

json PageState::load_mask(const std::string &body, const std::string &name) {
    std::string path;
    json out = press_upload(body, "mask", ".bmp", SideFileKind::Mask, name, &path);
    // The plug-in was never asked, so the mask it has, and mask_path_, still hold.
    if (out.is_null()) return out;
    // A refused mask leaves the plug-in with none.
    std::lock_guard<std::mutex> lock(side_m_);
    if (out["ok"].get<bool>()) {
        mask_path_ = path;
    } else {
        std::remove(path.c_str());
        mask_path_.clear();
    }
    return out;
}

json PageState::clear_mask() {
    bool done = false;
    if (!filter_->run([&] {
            // Named in full, since the member of the same name hides the free function.
            velkaro::clear_mask(*host_);
            done = true;
        }))
        return nullptr;
    std::lock_guard<std::mutex> lock(side_m_);
    mask_path_.clear();
    return {{"ok", done}};
}

// Success also ticks the box in starting_, so info_json() and requests that do not name the box
// see it ticked.
json PageState::load_seq(const std::string &body, const std::string &name) {
    std::string path;
    json out = press_upload(body, "seq", ".csv", SideFileKind::Sequence, name, &path);
    if (out.is_null()) return out;
    std::lock_guard<std::mutex> lock(side_m_);
    if (out["ok"].get<bool>()) {
        seq_path_ = path;
        // As --seq does: a loaded sequence is in use until unticked.
        if (static_cast<size_t>(CHECK_USE_SEQUENCE) < starting_.checks.size()) starting_.checks[CHECK_USE_SEQUENCE] = 1;
    } else {
        // Other than with a mask, seq_path_ and the box stay as they were.
        std::remove(path.c_str());
    }
    return out;
}

// Both paths are copied under one lock, so they belong to the same moment.
SideFilePaths PageState::side_files() const {
    std::lock_guard<std::mutex> lock(side_m_);
    return {mask_path_, seq_path_};
}

// Needs no job on the filter thread: the lists and info_ were filled during the setup and do not
// change afterwards. Only starting_ does, hence the copy under the lock.
json PageState::info_json() const {
    Settings starting;
    {
        std::lock_guard<std::mutex> lock(side_m_);
        starting = starting_;
    }
    json tracks = json::array(), checks = json::array();
    for (size_t i = 0; i < bars_.size(); ++i)
        tracks.push_back({{"key", track_key(static_cast<int>(i))}, {"name", bars_[i].name}, {"minimum", bars_[i].minimum},
                          {"maximum", bars_[i].maximum}, {"default", bars_[i].default_value},
                          {"start", starting.tracks[i]}, {"hint", hint(SettingKind::TrackBar, static_cast<int>(i))}});
    for (size_t i = 0; i < boxes_.size(); ++i)
        checks.push_back({{"key", check_key(static_cast<int>(i))}, {"name", boxes_[i].name},
                          {"default", boxes_[i].default_value}, {"start", starting.checks[i]},
                          {"hint", hint(SettingKind::CheckBox, static_cast<int>(i))}});
    json buttons_json = json::array();
    for (const auto &[id, caption] : buttons_) {
        // A button that is none of these three gets an empty action.
        const char *what = id == BUTTON_ID_MASK_LOAD    ? "mask"
                           : id == BUTTON_ID_MASK_CLEAR ? "mask/clear"
                           : id == BUTTON_ID_SEQ_LOAD   ? "seq"
                                                        : "";
        buttons_json.push_back({{"id", id}, {"caption", caption}, {"action", what}});
    }
    json src = {{"name", input_name_}, {"width", info_.w}, {"height", info_.h}};
    // The filter's frames are scaled down from this size (--fit).
    if (fitted_) src["own_size"] = {own_w_, own_h_};
    src["frame_rate"] =
        info_.fps.num > 0 && info_.fps.den > 0 ? json(static_cast<double>(info_.fps.num) / info_.fps.den) : json(nullptr);
    src["frame_rate_ratio"] = {info_.fps.num, info_.fps.den};
    src["frames"] = info_.frame_count >= 0 ? json(info_.frame_count) : json(nullptr);
    // Frames times the length of one: 300 frames at 30000/1001 last 300 * 1001 / 30000 = 10.01
    // seconds. The cast comes first, so the division keeps its fraction.
    src["duration"] = info_.frame_count >= 0 && info_.fps.num > 0
                          ? json(static_cast<double>(info_.frame_count) * info_.fps.den / info_.fps.num)
                          : json(nullptr);
    return {{"filter", filter_name_text_}, {"tracks", tracks}, {"checks", checks}, {"source", src},
            {"buttons", buttons_json}, {"start", starting.start}};
}

}  // namespace velkaro
