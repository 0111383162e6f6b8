// The page's state over the plug-in and the clip (preview/page_state.h).
#include "preview/page_state.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cli/commands.h"
#include "cli/render.h"
#include "cli/render_checks.h"
#include "cli/side_file_reasons.h"
#include "cli/side_inputs.h"
#include "common/errors.h"
#include "editor/text.h"
#include "host/limits.h"
#include "media/media.h"
#include "preview/preview.h"

namespace velkaro {

using json = nlohmann::json;

namespace {

// The plug-in's command identifiers and the check box that turns a loaded
// radius sequence on.
constexpr int kMaskLoadButton = 40101;
constexpr int kMaskClearButton = 40102;
constexpr int kSeqLoadButton = 40103;
constexpr int kUseSequenceCheck = CHECK_USE_SEQUENCE;

std::string check_hint(int index) {
    if (index == kUseSequenceCheck) return "use the loaded radius sequence";
    for (const FlagSpec &f : flag_table())
        if (f.kind == FlagKind::Check && f.index == index) return f.help;
    return "";
}

std::string track_hint(int index) {
    for (const FlagSpec &f : flag_table())
        if (f.kind == FlagKind::Track && f.index == index) return f.help;
    return "";
}

// The plug-in's message about the file at `path`, with `name` (the file as
// the user named it) where the plug-in names it: the one place it printed
// the path, not every run of the same characters.
std::string with_user_name(std::string text, const std::string &path, const std::string &name) {
    const size_t at = text.find(path);
    if (at != std::string::npos) text.replace(at, path.size(), name);
    return text;
}

}  // namespace

long long whole_number(const std::string &key, const std::string &text, long long lo, long long hi) {
    const BadValue bad{key, key + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                                ", not '" + text + "'",
                       lo, hi};
    if (text.empty() || text.size() > 20) throw bad;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) throw bad;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') throw bad;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) throw bad;
    return v;
}

std::string PageState::track_key(int index) {
    for (const FlagSpec &f : flag_table())
        if (f.kind == FlagKind::Track && f.index == index) return f.name;
    return "track" + std::to_string(index);
}

std::string PageState::check_key(int index) {
    if (index == kUseSequenceCheck) return "seq";
    for (const FlagSpec &f : flag_table())
        if (f.kind == FlagKind::Check && f.index == index) return f.name;
    return "check" + std::to_string(index);
}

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
        std::lock_guard<std::mutex> lock(done_m);
        done = true;
        done_cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(done_m);
        done_cv.wait(lock, [&] { return done; });
    }
    if (error) {
        close();
        std::rethrow_exception(error);
    }
}

PageState::~PageState() { close(); }

void PageState::close() {
    if (closed_) return;
    closed_ = true;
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

void PageState::setup_on_filter_thread() {
    module_ = load_plugin(args_);
    plugin_path_ = module_->path();
    host_ = std::make_unique<EditorHost>(*module_);
    apply_settings(args_, *host_);
    source_ = open_input(args_, &input_name_);
    fitted_ = args_.has("fit") && fit_media_source(*source_, FRAME_MAX_W, FRAME_MAX_H, &own_w_, &own_h_);
    info_ = source_->info();
    if (!fitted_) {
        own_w_ = info_.w;
        own_h_ = info_.h;
    }
    test_card_ = args_.positional.empty();
    check_frame_size(info_.w, info_.h, true, input_name_);
    if (info_.frame_count == 0) throw UserError(input_name_ + " holds no frames");
    host_->set_rgb2yc_matrix(info_.matrix);
    host_->open_source(input_name_);
    host_->start();
    load_side_inputs(args_, *host_);
    host_->init_window();
    const FILTER_DLL &def = host_->definition();
    filter_name_text_ = filter_name(def);
    bars_ = track_bars(def);
    boxes_ = check_boxes(def);
    for (const ControlInfo &c : host_->controls()) buttons_.emplace_back(c.id, cp932_to_utf8(c.caption));
    for (size_t i = 0; i < bars_.size(); ++i) starting_.tracks.push_back(host_->track(static_cast<int>(i)));
    for (size_t i = 0; i < boxes_.size(); ++i) starting_.checks.push_back(host_->check(static_cast<int>(i)) ? 1 : 0);
    if (auto s = args_.value("start")) starting_.start = parse_int(*s, "--start");
    YuvLayout jpeg_layout;
    jpeg_layout.full_range = true;
    jpeg_planes_ = std::make_unique<YcToYuv>(jpeg_layout);
    if (auto m = args_.value("mask")) mask_path_ = *m;
    if (auto q = args_.value("seq")) seq_path_ = *q;
}

int PageState::frame_total() const {
    return info_.frame_count > 0 && info_.frame_count <= INT_MAX ? static_cast<int>(info_.frame_count) : 0;
}

PageState::CachedFrame PageState::source_frame(int64_t n) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->n == n) {
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front();
        }
    // Onwards by passing over frames when that is near; else the input
    // opened again and the frame found as `render --from N` finds it.
    const int64_t near = std::max<int64_t>(info_.fps.num > 0 ? 2 * info_.fps.num / std::max(1, info_.fps.den) : 60, 8);
    if (!source_ || n < next_index_ || n - next_index_ > near) {
        source_.reset();
        std::string name;
        source_ = open_input(args_quiet(), &name);
        int w = 0, h = 0;
        if (fitted_) fit_media_source(*source_, FRAME_MAX_W, FRAME_MAX_H, &w, &h);
        next_index_ = 0;
        source_->set_end(-1);
        if (source_->can_seek()) {
            if (!source_->seek(n))
                throw BadValue{"n", "frame " + std::to_string(n) + " is past the end of " + input_name_, 0,
                               info_.frame_count - 1};
            next_index_ = n;
        }
    }
    while (next_index_ < n) {
        if (!source_->skip()) {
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
    const int64_t index = source_->index() >= 0 ? source_->index() : n;
    next_index_ = n + 1;
    cache_.push_front(CachedFrame{n, index, frame});
    const size_t frame_bytes = static_cast<size_t>(frame->pitch) * static_cast<size_t>(frame->h) * sizeof(PIXEL_YC);
    while (cache_.size() > 1 && (cache_.size() > kPreviewCacheFrames || cache_.size() * frame_bytes > kPreviewCacheBytes))
        cache_.pop_back();
    return cache_.front();
}

ParsedArgs PageState::args_quiet() const {
    ParsedArgs a = args_;
    a.switches["quiet"] = true;
    return a;
}

void PageState::put_settings(const Settings &s) {
    for (size_t i = 0; i < s.tracks.size(); ++i) host_->set_track(static_cast<int>(i), s.tracks[i]);
    for (size_t i = 0; i < s.checks.size(); ++i) host_->set_check(static_cast<int>(i), s.checks[i] != 0);
}

Settings PageState::parse_settings(const Values &values, const std::vector<std::string> &extra,
                                   std::map<std::string, std::string> *rest) const {
    Settings s = starting_;
    for (const auto &[key, value] : values) {
        if (key == "token") continue;
        bool known = false;
        for (size_t i = 0; i < bars_.size() && !known; ++i)
            if (key == track_key(static_cast<int>(i))) {
                known = true;
                const TrackBar &b = bars_[i];
                s.tracks[i] = static_cast<int>(whole_number(key, value, b.minimum, b.maximum));
            }
        for (size_t i = 0; i < boxes_.size() && !known; ++i)
            if (key == check_key(static_cast<int>(i))) {
                known = true;
                s.checks[i] = static_cast<int>(whole_number(key, value, 0, 1));
            }
        if (!known && key == "start") {
            known = true;
            s.start = static_cast<int>(whole_number(key, value, INT_MIN, INT_MAX));
        }
        if (!known && std::find(extra.begin(), extra.end(), key) != extra.end()) {
            known = true;
            if (rest) (*rest)[key] = value;
        }
        if (!known) throw BadValue{key, "there is no setting " + key, 0, 0};
    }
    return s;
}

int64_t PageState::frame_param(const std::map<std::string, std::string> &rest, const Settings &s) const {
    auto it = rest.find("n");
    const long long last = info_.frame_count > 0 ? info_.frame_count - 1 : INT_MAX;
    if (it == rest.end()) return 0;
    const long long n = whole_number("n", it->second, 0, last);
    if (static_cast<long long>(s.start) + n > INT_MAX)
        throw BadValue{"n", "start + n is beyond the editor's frame numbers", 0, INT_MAX - s.start};
    return n;
}

bool PageState::frame(int64_t n, const Settings *s, Frame *out, int64_t *index) {
    std::optional<BadValue> bad;
    const bool ran = filter_->run([&] {
        try {
            const CachedFrame c = source_frame(n);
            *index = c.index;
            *out = *c.frame;
            if (s == nullptr) return;
            put_settings(*s);
            host_->set_saving(true);
            host_->process(*out, static_cast<int>(s->start + c.index), frame_total());
            host_->set_saving(false);
        } catch (const BadValue &b) {
            bad = b;
        }
    });
    if (bad) throw *bad;
    return ran;
}

void PageState::played(int64_t n) {
    // Played onwards: the next frame is decoded while this one is encoded
    // and sent.
    if (n == last_asked_.exchange(n) + 1 && (info_.frame_count < 0 || n + 1 < info_.frame_count))
        filter_->post([this, n] {
            try {
                bool cached = false;
                for (const CachedFrame &c : cache_) cached = cached || c.n == n + 1;
                if (!cached) source_frame(n + 1);
            } catch (...) {
                // Asked for again, it gives its error then.
            }
        });
    else
        last_asked_ = n;
}

bool PageState::sheet_frames(const Settings &s, const std::vector<int> &numbers, std::vector<Frame> *frames) {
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
                    f = source_frame(std::min<int64_t>(number, last)).frame;
                } catch (const BadValue &) {
                    // The source ended before its count: its last frame
                    // stands for the rest.
                    f = source_frame(std::max<int64_t>(0, next_index_ - 1)).frame;
                    held_frame = f;
                }
                if (number >= last) held_frame = f;
            } else {
                f = held_frame;
            }
            Frame copy = *f;
            host_->process(copy, number);
            frames->push_back(std::move(copy));
        }
        host_->set_saving(false);
    });
}

// --- side files ----------------------------------------------------------------

json PageState::press_with_file(int button, const std::string &path, const std::string &what, const std::string &name) {
    ButtonPress press;
    host_->set_saving(false);
    host_->on_load_dialog = [&path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
    try {
        press = host_->press_button(button);
    } catch (...) {
        host_->on_load_dialog = nullptr;
        throw;
    }
    host_->on_load_dialog = nullptr;
    json out;
    out["ok"] = press.message_boxes.empty() && press.dialogs > 0;
    if (!out["ok"].get<bool>()) {
        json messages = json::array();
        for (const MessageBoxInfo &box : press.message_boxes)
            // The plug-in names the file it was given: the upload's own name
            // stands in for the server's copy.
            messages.push_back({{"caption", cp932_to_utf8(box.caption)},
                                {"text", cp932_to_utf8(with_user_name(box.text, path, name))}});
        out["messages"] = messages;
        out["message"] = messages.empty() ? std::string("the filter did not ask for the file")
                                          : messages[0]["caption"].get<std::string>() + ": " +
                                                messages[0]["text"].get<std::string>();
        out["line"] = refusal_line(what == "mask", path, name);
    }
    return out;
}

json PageState::press_upload(const std::string &body, const char *stem, const char *ext, int button, const char *what,
                             const std::string &name, std::string *path) {
    *path = temp_.file(stem, ext);
    write_whole(*path, body);
    json out;
    bool ran = false;
    try {
        ran = filter_->run([&] { out = press_with_file(button, *path, what, name); });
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
    json out = press_upload(body, "mask", ".bmp", kMaskLoadButton, "mask", name, &path);
    if (out.is_null()) return out;
    // A refused mask leaves the plug-in with none.
    std::lock_guard<std::mutex> lock(side_m_);
    if (mask_uploaded_ && mask_path_ != path) std::remove(mask_path_.c_str());
    if (out["ok"].get<bool>()) {
        mask_path_ = path;
        mask_uploaded_ = true;
    } else {
        std::remove(path.c_str());
        mask_path_.clear();
        mask_uploaded_ = false;
    }
    return out;
}

json PageState::clear_mask() {
    bool done = false;
    if (!filter_->run([&] {
            host_->set_saving(false);
            host_->press_button(kMaskClearButton);
            done = true;
        }))
        return nullptr;
    std::lock_guard<std::mutex> lock(side_m_);
    if (mask_uploaded_) std::remove(mask_path_.c_str());
    mask_path_.clear();
    mask_uploaded_ = false;
    return {{"ok", done}};
}

json PageState::load_seq(const std::string &body, const std::string &name) {
    std::string path;
    json out = press_upload(body, "seq", ".csv", kSeqLoadButton, "radius sequence", name, &path);
    if (out.is_null()) return out;
    std::lock_guard<std::mutex> lock(side_m_);
    if (out["ok"].get<bool>()) {
        if (seq_uploaded_) std::remove(seq_path_.c_str());
        seq_path_ = path;
        seq_uploaded_ = true;
        // As --seq does: a loaded sequence is in use until unticked.
        if (static_cast<size_t>(kUseSequenceCheck) < starting_.checks.size()) starting_.checks[kUseSequenceCheck] = 1;
    } else {
        std::remove(path.c_str());
    }
    return out;
}

SideFilePaths PageState::side_files() const {
    std::lock_guard<std::mutex> lock(side_m_);
    return {mask_path_, seq_path_};
}

json PageState::info_json() const {
    json tracks = json::array(), checks = json::array();
    for (size_t i = 0; i < bars_.size(); ++i)
        tracks.push_back({{"key", track_key(static_cast<int>(i))}, {"name", bars_[i].name}, {"minimum", bars_[i].minimum},
                          {"maximum", bars_[i].maximum}, {"default", bars_[i].default_value},
                          {"start", starting_.tracks[i]}, {"hint", track_hint(static_cast<int>(i))}});
    for (size_t i = 0; i < boxes_.size(); ++i)
        checks.push_back({{"key", check_key(static_cast<int>(i))}, {"name", boxes_[i].name},
                          {"default", boxes_[i].default_value}, {"start", starting_.checks[i]},
                          {"hint", check_hint(static_cast<int>(i))}});
    json buttons_json = json::array();
    for (const auto &[id, caption] : buttons_) {
        const char *what = id == kMaskLoadButton    ? "mask"
                           : id == kMaskClearButton ? "mask/clear"
                           : id == kSeqLoadButton   ? "seq"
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
    src["duration"] = info_.frame_count >= 0 && info_.fps.num > 0
                          ? json(static_cast<double>(info_.frame_count) * info_.fps.den / info_.fps.num)
                          : json(nullptr);
    return {{"filter", filter_name_text_}, {"tracks", tracks}, {"checks", checks}, {"source", src},
            {"buttons", buttons_json}, {"start", starting_.start}};
}

}  // namespace velkaro
