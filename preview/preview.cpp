// The preview server: the filter on a thread of its own over a cache of
// decoded source frames, the address's API over it, the checks that keep
// other users and other web sites out, and the render it may start.
#include "preview/preview.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include "cli/commands.h"
#include "cli/render.h"
#include "pictures/contact_sheet.h"
#include "cli/side_file_reasons.h"
#include "cli/side_inputs.h"
#include "common/errors.h"
#include "editor/text.h"
#include "media/band_pool.h"
#include "host/limits.h"
#include "media/media.h"
#include "preview/filter_thread.h"

extern char **environ;

namespace velkaro {

const char *preview_page();  // page.cpp, made by the build from page.html

namespace {

using json = nlohmann::json;

// The plug-in's command identifiers and the check box that turns a loaded
// radius sequence on.
constexpr int kMaskLoadButton = 40101;
constexpr int kMaskClearButton = 40102;
constexpr int kSeqLoadButton = 40103;
constexpr int kUseSequenceCheck = CHECK_USE_SEQUENCE;

// A request's value that is not one its setting takes.
struct BadValue {
    std::string setting;
    std::string message;
    long long minimum, maximum;
};

// The settings of one frame: every track bar and check box, and the frame
// number the filter sees for source frame 0.
struct Settings {
    std::vector<int> tracks;
    std::vector<int> checks;
    int start = 0;
};

std::string track_key(int index) {
    for (const FlagSpec &f : flag_table())
        if (f.kind == FlagKind::Track && f.index == index) return f.name;
    return "track" + std::to_string(index);
}

std::string check_key(int index) {
    if (index == kUseSequenceCheck) return "seq";
    for (const FlagSpec &f : flag_table())
        if (f.kind == FlagKind::Check && f.index == index) return f.name;
    return "check" + std::to_string(index);
}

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

bool equal_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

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

std::string shell_word(const std::string &s) {
    bool plain = !s.empty();
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./:=,+-@%", c) != nullptr)) plain = false;
    if (plain) return s;
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void write_whole(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw UserError("cannot write " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw UserError("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A decoded source frame and the number the source gave it.
struct CachedFrame {
    int64_t n = 0;
    int64_t index = 0;
    std::shared_ptr<const Frame> frame;
};

// One render child and what its --progress-json says.
struct RenderJob {
    pid_t pid = -1;
    std::string state = "idle";  // idle, running, done, failed, cancelled
    std::string output;
    std::vector<std::string> argv;
    json progress = json::object();
    std::string message;  // its last line that is not progress
    int exit_status = -1;
    bool cancel = false;
    std::thread watcher;
};

}  // namespace

std::string side_file_refusal_line(const std::string &what, const std::string &name, const std::string &path) {
    return refusal_line(what == "mask", path, name);
}

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("no random numbers from the system: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : buf) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct PreviewServer::Impl {
    ParsedArgs args;
    PreviewConfig config;
    std::string token;
    std::string temp_dir;
    std::atomic<unsigned> file_counter{0};

    // --- on the filter thread only ------------------------------------------
    std::unique_ptr<FilterThread> filter;
    std::unique_ptr<PluginModule> module;
    std::unique_ptr<EditorHost> host;
    std::unique_ptr<FrameSource> source;
    int64_t next_index = 0;  // of the source's next frame
    std::list<CachedFrame> cache;  // the last used first
    std::string input_name;
    std::atomic<int64_t> last_asked{-2};  // the frame of the last picture asked for
    std::mutex hold_m;
    std::condition_variable hold_cv;
    bool held = false, holding = false;

    // --- fixed once started ------------------------------------------------
    VideoInfo info;
    bool test_card = false;
    // --fit: frames larger than the filter's limit are scaled down for it;
    // the PNG pictures are scaled back to the source's own size, as render's
    // outputs are.
    bool fitted = false;
    int own_w = 0, own_h = 0;
    std::string filter_name_text;
    std::vector<TrackBar> bars;
    std::vector<CheckBox> boxes;
    std::vector<std::pair<int, std::string>> buttons;  // identifier, caption
    std::string plugin_path;
    Settings starting;
    std::unique_ptr<YcToYuv> jpeg_planes;  // full-range 4:2:0, JPEG's own YCbCr

    // --- shared, under side_m ----------------------------------------------
    std::mutex side_m;
    std::string mask_path;       // the mask the plug-in holds, or empty
    bool mask_uploaded = false;  // mask_path is ours to remove
    std::string seq_path;
    bool seq_uploaded = false;

    // --- codes and the render, under auth_m / render_m ---------------------
    std::mutex auth_m;
    std::map<std::string, std::chrono::steady_clock::time_point> codes;
    std::mutex render_m;
    std::condition_variable render_cv;
    RenderJob render;

    // --- the servers --------------------------------------------------------
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> server_threads;
    std::vector<std::string> hosts;    // Host headers taken
    std::vector<std::string> origins;  // Origin headers taken
    int port = 0;
    bool has_ipv6 = false;
    bool stopped = false;

    // ------------------------------------------------------------------------
    std::string temp_file(const std::string &stem, const std::string &ext) {
        return temp_dir + "/" + stem + "-" + std::to_string(++file_counter) + ext;
    }

    void setup_on_filter_thread() {
        module = load_plugin(args);
        plugin_path = module->path();
        host = std::make_unique<EditorHost>(*module);
        apply_settings(args, *host);
        source = open_input(args, &input_name);
        fitted = args.has("fit") && fit_media_source(*source, FRAME_MAX_W, FRAME_MAX_H, &own_w, &own_h);
        info = source->info();
        test_card = args.positional.empty();
        check_frame_size(info.w, info.h, true, input_name);
        if (info.frame_count == 0) throw UserError(input_name + " holds no frames");
        host->set_rgb2yc_matrix(info.matrix);
        host->open_source(input_name);
        host->start();
        load_side_inputs(args, *host);
        host->init_window();
        const FILTER_DLL &def = host->definition();
        filter_name_text = filter_name(def);
        bars = track_bars(def);
        boxes = check_boxes(def);
        for (const ControlInfo &c : host->controls()) buttons.emplace_back(c.id, cp932_to_utf8(c.caption));
        for (size_t i = 0; i < bars.size(); ++i) starting.tracks.push_back(host->track(static_cast<int>(i)));
        for (size_t i = 0; i < boxes.size(); ++i) starting.checks.push_back(host->check(static_cast<int>(i)) ? 1 : 0);
        if (auto s = args.value("start")) starting.start = parse_int(*s, "--start");
        YuvLayout jpeg_layout;
        jpeg_layout.full_range = true;
        jpeg_planes = std::make_unique<YcToYuv>(jpeg_layout);
        if (auto m = args.value("mask")) mask_path = *m;
        if (auto q = args.value("seq")) seq_path = *q;
    }

    int frame_total() const {
        return info.frame_count > 0 && info.frame_count <= INT_MAX ? static_cast<int>(info.frame_count) : 0;
    }

    // Source frame n, decoded once and kept while it is among the last used.
    CachedFrame source_frame(int64_t n) {
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->n == n) {
                cache.splice(cache.begin(), cache, it);
                return cache.front();
            }
        // Onwards by passing over frames when that is near; else the input
        // opened again and the frame found as `render --from N` finds it.
        const int64_t near = std::max<int64_t>(info.fps.num > 0 ? 2 * info.fps.num / std::max(1, info.fps.den) : 60, 8);
        if (!source || n < next_index || n - next_index > near) {
            source.reset();
            std::string name;
            source = open_input(args_quiet(), &name);
            int w = 0, h = 0;
            if (fitted) fit_media_source(*source, FRAME_MAX_W, FRAME_MAX_H, &w, &h);
            next_index = 0;
            source->set_end(-1);
            if (source->can_seek()) {
                if (!source->seek(n)) throw BadValue{"n", "frame " + std::to_string(n) + " is past the end of " + input_name, 0, info.frame_count - 1};
                next_index = n;
            }
        }
        while (next_index < n) {
            if (!source->skip()) {
                source.reset();
                throw BadValue{"n", "frame " + std::to_string(n) + " is past the end of " + input_name, 0,
                               info.frame_count > 0 ? info.frame_count - 1 : next_index - 1};
            }
            ++next_index;
        }
        auto frame = std::make_shared<Frame>(info.w, info.h);
        if (!source->read(*frame)) {
            source.reset();
            throw BadValue{"n", "frame " + std::to_string(n) + " is past the end of " + input_name, 0,
                           info.frame_count > 0 ? info.frame_count - 1 : n - 1};
        }
        const int64_t index = source->index() >= 0 ? source->index() : n;
        next_index = n + 1;
        cache.push_front(CachedFrame{n, index, frame});
        const size_t frame_bytes = static_cast<size_t>(frame->pitch) * static_cast<size_t>(frame->h) * sizeof(PIXEL_YC);
        while (cache.size() > 1 &&
               (cache.size() > kPreviewCacheFrames || cache.size() * frame_bytes > kPreviewCacheBytes))
            cache.pop_back();
        return cache.front();
    }

    ParsedArgs args_quiet() const {
        ParsedArgs a = args;
        a.switches["quiet"] = true;
        return a;
    }

    void put_settings(const Settings &s) {
        for (size_t i = 0; i < s.tracks.size(); ++i) host->set_track(static_cast<int>(i), s.tracks[i]);
        for (size_t i = 0; i < s.checks.size(); ++i) host->set_check(static_cast<int>(i), s.checks[i] != 0);
    }

    // Runs `job` on the filter thread; false when it waited too long.
    bool on_filter(const std::function<void()> &job) { return filter->run(job); }

    // --- requests' settings ------------------------------------------------
    using Values = std::multimap<std::string, std::string>;

    // The settings of a request: each one given checked against its range,
    // the others at their starting values.  `extra` names the other keys
    // the request may carry; their values are left in *rest.
    Settings parse_settings(const Values &values, const std::vector<std::string> &extra,
                            std::map<std::string, std::string> *rest) const {
        Settings s = starting;
        for (const auto &[key, value] : values) {
            if (key == "token") continue;
            bool known = false;
            for (size_t i = 0; i < bars.size() && !known; ++i)
                if (key == track_key(static_cast<int>(i))) {
                    known = true;
                    const TrackBar &b = bars[i];
                    s.tracks[i] = static_cast<int>(whole_number(key, value, b.minimum, b.maximum));
                }
            for (size_t i = 0; i < boxes.size() && !known; ++i)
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

    int64_t frame_param(const std::map<std::string, std::string> &rest, const Settings &s) const {
        auto it = rest.find("n");
        const long long last = info.frame_count > 0 ? info.frame_count - 1 : INT_MAX;
        if (it == rest.end()) return 0;
        const long long n = whole_number("n", it->second, 0, last);
        if (static_cast<long long>(s.start) + n > INT_MAX)
            throw BadValue{"n", "start + n is beyond the editor's frame numbers", 0, INT_MAX - s.start};
        return n;
    }

    // The render flags of `s`: those that differ from the plug-in's defaults,
    // and the side files in use.
    std::vector<std::string> setting_flags(const Settings &s) {
        std::vector<std::string> out;
        if (fitted) out.push_back("--fit");
        for (size_t i = 0; i < bars.size(); ++i)
            if (s.tracks[i] != bars[i].default_value) {
                out.push_back("--" + track_key(static_cast<int>(i)));
                out.push_back(std::to_string(s.tracks[i]));
            }
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (static_cast<int>(i) == kUseSequenceCheck) continue;  // --seq ticks it
            if (s.checks[i] != 0 && boxes[i].default_value == 0) out.push_back("--" + check_key(static_cast<int>(i)));
        }
        if (s.start != 0) {
            out.push_back("--start");
            out.push_back(std::to_string(s.start));
        }
        std::lock_guard<std::mutex> lock(side_m);
        if (!mask_path.empty()) {
            out.push_back("--mask");
            out.push_back(mask_path);
        }
        // A sequence loaded but unused renders the same frames as none.
        if (!seq_path.empty() && static_cast<size_t>(kUseSequenceCheck) < s.checks.size() &&
            s.checks[kUseSequenceCheck] != 0) {
            out.push_back("--seq");
            out.push_back(seq_path);
        }
        return out;
    }

    std::vector<std::string> input_words() const {
        if (test_card) return {};
        const std::string &in = args.positional[0];
        if (!in.empty() && in[0] == '-' && in != "-") return {"--", in};
        return {in};
    }

    // --- pictures ------------------------------------------------------------
    // `scale_back`: a frame of the (fitted) source, shown at its own size.
    std::string png_of(const Frame &f, bool scale_back = false) {
        const std::string path = temp_file("picture", ".png");
        scale_back = scale_back && fitted;
        VideoInfo out_info = info;
        out_info.w = scale_back ? own_w : f.w;
        out_info.h = scale_back ? own_h : f.h;
        out_info.frame_count = 1;
        OutputOptions settings;
        settings.overwrite = true;
        settings.quiet = true;
        try {
            auto sink = create_media_sink(path, out_info, nullptr, settings);
            if (scale_back) {
                auto scaled = scale_frames_into(*sink, f.w, f.h, own_w, own_h);
                scaled->write(f, 0);
                scaled->finish();
            } else {
                sink->write(f, 0);
                sink->finish();
            }
        } catch (...) {
            std::remove(path.c_str());
            throw;
        }
        std::string bytes = read_whole(path);
        std::remove(path.c_str());
        return bytes;
    }

    // The page's picture.  Frames on the editor's own matrix go to the
    // encoder as its own full-range 4:2:0 planes (JPEG's own YCbCr); others
    // through RGB.  Converted in bands on the media library's workers.
    std::string jpeg_of(const Frame &f) const {
        tjhandle tj = tjInitCompress();
        if (tj == nullptr) throw std::runtime_error("cannot start the JPEG encoder");
        unsigned char *out = nullptr;
        unsigned long size = 0;
        int r = 0;
        const int bands = f.h >= 256 ? 4 : 1;
        if (info.matrix == YcMatrix::Bt601) {
            const YcToYuv &to_yuv = *jpeg_planes;
            const int cw = (f.w + 1) / 2, ch = (f.h + 1) / 2;
            std::vector<uint8_t> y(static_cast<size_t>(f.w) * f.h), u(static_cast<size_t>(cw) * ch), v(u.size());
            uint8_t *const planes[3] = {y.data(), u.data(), v.data()};
            const int strides[3] = {f.w, cw, cw};
            media_detail::run_in_bands(f.h, bands, [&](int begin, int end) {
                to_yuv.convert(f.pixels.data(), f.pitch, f.w, f.h, planes, strides, begin, end);
            });
            const unsigned char *src[3] = {y.data(), u.data(), v.data()};
            r = tjCompressFromYUVPlanes(tj, src, f.w, strides, f.h, TJSAMP_420, &out, &size, 88, TJFLAG_FASTDCT);
        } else {
            std::vector<uint8_t> rgb(static_cast<size_t>(f.w) * static_cast<size_t>(f.h) * 3);
            media_detail::run_in_bands(f.h, bands, [&](int begin, int end) {
                for (int row = begin; row < end; ++row)
                    yc_row_to_rgb24(&f.at(0, row), rgb.data() + static_cast<size_t>(row) * f.w * 3, f.w, info.matrix);
            });
            r = tjCompress2(tj, rgb.data(), f.w, 0, f.h, TJPF_RGB, &out, &size, TJSAMP_420, 88, TJFLAG_FASTDCT);
        }
        std::string bytes;
        if (r == 0) bytes.assign(reinterpret_cast<char *>(out), size);
        const std::string why = r == 0 ? "" : tjGetErrorStr2(tj);
        tjFree(out);
        tjDestroy(tj);
        if (r != 0) throw std::runtime_error("cannot encode the JPEG: " + why);
        return bytes;
    }

    // --- side files ----------------------------------------------------------
    // Presses `button` with `path` as the dialog's answer, on the filter
    // thread; the plug-in's messages in UTF-8, and whether it asked.
    json press_with_file(int button, const std::string &path, const std::string &what, const std::string &name) {
        ButtonPress press;
        host->set_saving(false);
        host->on_load_dialog = [&path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
        try {
            press = host->press_button(button);
        } catch (...) {
            host->on_load_dialog = nullptr;
            throw;
        }
        host->on_load_dialog = nullptr;
        json out;
        out["ok"] = press.message_boxes.empty() && press.dialogs > 0;
        if (!out["ok"].get<bool>()) {
            json messages = json::array();
            for (const MessageBoxInfo &box : press.message_boxes) {
                // The plug-in names the file it was given: the upload's own
                // name stands in for the server's copy.
                std::string text = box.text;
                for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size()))
                    text.replace(at, path.size(), name);
                messages.push_back({{"caption", cp932_to_utf8(box.caption)}, {"text", cp932_to_utf8(text)}});
            }
            out["messages"] = messages;
            out["message"] = messages.empty() ? std::string("the filter did not ask for the file")
                                              : messages[0]["caption"].get<std::string>() + ": " +
                                                    messages[0]["text"].get<std::string>();
            out["line"] = side_file_refusal_line(what, name, path);
        }
        return out;
    }

    // Writes an uploaded side file to a file of our own and presses
    // `button` with it on the filter thread: the answer of press_with_file,
    // or null (the file removed) where the filter thread never ran it.
    json press_upload(const std::string &body, const char *stem, const char *ext, int button, const char *what,
                      const std::string &name, std::string *path) {
        *path = temp_file(stem, ext);
        write_whole(*path, body);
        json out;
        bool ran = false;
        try {
            ran = on_filter([&] { out = press_with_file(button, *path, what, name); });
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

    json load_mask(const std::string &body, const std::string &name) {
        std::string path;
        json out = press_upload(body, "mask", ".bmp", kMaskLoadButton, "mask", name, &path);
        if (out.is_null()) return out;
        // A refused mask leaves the plug-in with none.
        std::lock_guard<std::mutex> lock(side_m);
        if (mask_uploaded && mask_path != path) std::remove(mask_path.c_str());
        if (out["ok"].get<bool>()) {
            mask_path = path;
            mask_uploaded = true;
        } else {
            std::remove(path.c_str());
            mask_path.clear();
            mask_uploaded = false;
        }
        return out;
    }

    json clear_mask() {
        bool done = false;
        if (!on_filter([&] {
                host->set_saving(false);
                host->press_button(kMaskClearButton);
                done = true;
            }))
            return nullptr;
        std::lock_guard<std::mutex> lock(side_m);
        if (mask_uploaded) std::remove(mask_path.c_str());
        mask_path.clear();
        mask_uploaded = false;
        return {{"ok", done}};
    }

    json load_seq(const std::string &body, const std::string &name) {
        std::string path;
        json out = press_upload(body, "seq", ".csv", kSeqLoadButton, "radius sequence", name, &path);
        if (out.is_null()) return out;
        std::lock_guard<std::mutex> lock(side_m);
        if (out["ok"].get<bool>()) {
            if (seq_uploaded) std::remove(seq_path.c_str());
            seq_path = path;
            seq_uploaded = true;
            // As --seq does: a loaded sequence is in use until unticked.
            if (static_cast<size_t>(kUseSequenceCheck) < starting.checks.size()) starting.checks[kUseSequenceCheck] = 1;
        } else {
            std::remove(path.c_str());
        }
        return out;
    }

    // --- the render child ----------------------------------------------------
    void watch_render(int err_fd, pid_t pid) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(err_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                json j = json::parse(line, nullptr, false);
                std::lock_guard<std::mutex> lock(render_m);
                if (j.is_object() && j.contains("frame"))
                    render.progress = j;
                else if (!line.empty())
                    render.message = line;
            }
        }
        ::close(err_fd);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(render_m);
        render.pid = -1;
        render.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        render.state = render.cancel ? "cancelled" : render.exit_status == 0 ? "done" : "failed";
        render_cv.notify_all();
    }

    // 0 started; else the HTTP status of the refusal, with *why.
    int start_render(const json &body, std::string *why, json *bad) {
        if (!body.is_object()) {
            *why = "the body is a JSON object: output, from, frames or to, overwrite, settings";
            return 400;
        }
        const std::string output = body.value("output", std::string());
        if (output.empty() || output.find('\0') != std::string::npos) {
            *bad = {{"setting", "output"}, {"error", "output needs a file name"}};
            return 400;
        }
        Values values;
        if (body.contains("settings")) {
            if (!body["settings"].is_object()) {
                *why = "settings is a JSON object of the render flags without their dashes";
                return 400;
            }
            for (const auto &[k, v] : body["settings"].items())
                values.emplace(k, v.is_string() ? v.get<std::string>() : v.is_boolean() ? std::string(v.get<bool>() ? "1" : "0") : v.dump());
        }
        Settings s;
        std::vector<std::string> range;
        try {
            s = parse_settings(values, {}, nullptr);
            const long long last = info.frame_count > 0 ? info.frame_count - 1 : INT_MAX;
            for (const char *key : {"from", "frames", "to"}) {
                if (!body.contains(key) || body[key].is_null()) continue;
                const std::string text = body[key].is_string() ? body[key].get<std::string>() : body[key].dump();
                whole_number(key, text, std::strcmp(key, "frames") == 0 ? 1 : 0, std::strcmp(key, "frames") == 0 ? last + 1 : last);
                range.push_back(std::string("--") + key);
                range.push_back(text);
            }
        } catch (const BadValue &b) {
            *bad = {{"setting", b.setting}, {"error", b.message}, {"minimum", b.minimum}, {"maximum", b.maximum}};
            return 400;
        }
        std::string out_path = output;
        if (out_path[0] != '/') out_path = (test_card ? std::string(".") : folder_of(args.positional[0])) + "/" + output;

        std::vector<std::string> argv = {config.command.empty() ? std::string("/proc/self/exe") : config.command,
                                         "render", "-o", out_path, "--progress-json", "--plugin", plugin_path};
        for (const std::string &f : setting_flags(s)) argv.push_back(f);
        for (const std::string &r : range) argv.push_back(r);
        if (body.value("overwrite", false)) argv.push_back("--overwrite");
        for (const std::string &w : input_words()) argv.push_back(w);

        std::unique_lock<std::mutex> lock(render_m);
        if (render.state == "running") {
            *why = "a render is running: cancel it first (DELETE /render)";
            return 409;
        }
        if (render.watcher.joinable()) {
            lock.unlock();
            render.watcher.join();
            lock.lock();
        }
        int err_pipe[2];
        if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char *> cargv;
        for (std::string &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_t pid = -1;
        const int r = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(err_pipe[1]);
        if (r != 0) {
            ::close(err_pipe[0]);
            throw std::runtime_error(std::string("cannot start velkaro render: ") + std::strerror(r));
        }
        render.pid = pid;
        render.state = "running";
        render.output = out_path;
        render.argv = argv;
        render.argv[0] = "velkaro";
        render.progress = json::object();
        render.message.clear();
        render.exit_status = -1;
        render.cancel = false;
        const int fd = err_pipe[0];
        render.watcher = std::thread([this, fd, pid] { watch_render(fd, pid); });
        return 0;
    }

    json render_state() {
        std::lock_guard<std::mutex> lock(render_m);
        json j = {{"state", render.state}, {"output", render.output}, {"progress", render.progress},
                  {"message", render.message}};
        if (render.exit_status >= 0) j["exit"] = render.exit_status;
        return j;
    }

    // Stops a running render and waits for it to end (it removes its own
    // output); true when one ran.
    bool cancel_render() {
        std::unique_lock<std::mutex> lock(render_m);
        if (render.state != "running") return false;
        render.cancel = true;
        if (render.pid > 0) ::kill(render.pid, SIGTERM);
        if (!render_cv.wait_for(lock, std::chrono::seconds(10), [this] { return render.state != "running"; })) {
            if (render.pid > 0) ::kill(render.pid, SIGKILL);
            render_cv.wait(lock, [this] { return render.state != "running"; });
        }
        return true;
    }

    // --- the HTTP side -------------------------------------------------------
    static void send_json(httplib::Response &res, int status, const json &j) {
        res.status = status;
        res.set_content(j.dump(), "application/json");
    }

    static void send_bad(httplib::Response &res, const BadValue &b) {
        json j = {{"error", b.message}, {"setting", b.setting}};
        if (b.minimum != 0 || b.maximum != 0) {
            j["minimum"] = b.minimum;
            j["maximum"] = b.maximum;
        }
        send_json(res, 400, j);
    }

    static void send_busy(httplib::Response &res) {
        send_json(res, 503, {{"error", "the filter is busy: this request waited " + std::to_string(kPreviewQueueSeconds) +
                                           " s for it"}});
    }

    std::string cookie_name() const { return "velkaro_preview_" + std::to_string(port); }

    std::string cookie_of(const httplib::Request &req) const {
        const std::string want = cookie_name() + "=";
        for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
            const std::string all = req.get_header_value("Cookie", i);
            size_t pos = 0;
            while (pos < all.size()) {
                size_t end = all.find(';', pos);
                if (end == std::string::npos) end = all.size();
                std::string part = all.substr(pos, end - pos);
                while (!part.empty() && part[0] == ' ') part.erase(0, 1);
                if (part.compare(0, want.size(), want) == 0) return part.substr(want.size());
                pos = end + 1;
            }
        }
        return "";
    }

    void set_cookie(httplib::Response &res) const {
        res.set_header("Set-Cookie", cookie_name() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    }

    bool take_code(const std::string &code) {
        std::lock_guard<std::mutex> lock(auth_m);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = codes.begin(); it != codes.end();)
            it = now - it->second > std::chrono::seconds(kPreviewCodeSeconds) ? codes.erase(it) : std::next(it);
        for (auto it = codes.begin(); it != codes.end(); ++it)
            if (equal_secret(it->first, code)) {
                codes.erase(it);
                return true;
            }
        return false;
    }

    httplib::Server::HandlerResponse gate(const httplib::Request &req, httplib::Response &res) {
        using HR = httplib::Server::HandlerResponse;
        const std::string host_header = req.get_header_value("Host");
        if (std::find(hosts.begin(), hosts.end(), host_header) == hosts.end()) {
            send_json(res, 403, {{"error", "this server answers only at its own address (Host " + hosts[0] + ")"}});
            return HR::Handled;
        }
        if (req.path == "/" && req.method == "GET" && req.has_param("code")) {
            if (!take_code(req.get_param_value("code"))) {
                send_json(res, 403, {{"error", "this code is used or too old: open the address with ?token="}});
                return HR::Handled;
            }
            set_cookie(res);
            res.set_redirect("/", 303);
            return HR::Handled;
        }
        const std::string given = req.has_param("token") ? req.get_param_value("token") : cookie_of(req);
        if (!equal_secret(given, token)) {
            send_json(res, 403, {{"error", "a request needs the preview's token (?token= or its cookie)"}});
            return HR::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            if (!equal_secret(req.get_header_value("X-Velkaro-Token"), token)) {
                send_json(res, 403, {{"error", "a request that changes something needs the header X-Velkaro-Token"}});
                return HR::Handled;
            }
            if (req.has_header("Origin") &&
                std::find(origins.begin(), origins.end(), req.get_header_value("Origin")) == origins.end()) {
                send_json(res, 403, {{"error", "a request from another site's page"}});
                return HR::Handled;
            }
        }
        return HR::Unhandled;
    }

    // The body, up to `cap` bytes; false with 413 answered beyond it (before
    // the rest is read).
    static bool read_body(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader,
                          size_t cap, std::string *body) {
        if (req.has_header("Content-Length")) {
            const std::string len = req.get_header_value("Content-Length");
            const unsigned long long n = std::strtoull(len.c_str(), nullptr, 10);
            if (n > cap) {
                send_json(res, 413, {{"error", "the body is larger than " + std::to_string(cap) + " bytes"}});
                res.set_header("Connection", "close");
                return false;
            }
        }
        bool over = false;
        reader([&](const char *data, size_t n) {
            if (body->size() + n > cap) {
                over = true;
                return false;
            }
            body->append(data, n);
            return true;
        });
        if (over) {
            send_json(res, 413, {{"error", "the body is larger than " + std::to_string(cap) + " bytes"}});
            res.set_header("Connection", "close");
            return false;
        }
        return true;
    }

    Values values_of(const httplib::Request &req) const {
        Values v;
        for (const auto &p : req.params) v.emplace(p.first, p.second);
        return v;
    }

    // A frame request: its settings and frame; the filtered frame (or the
    // source) computed on the filter thread.
    void frame_request(const httplib::Request &req, httplib::Response &res, bool filtered, bool jpeg) {
        std::map<std::string, std::string> rest;
        Settings s;
        int64_t n = 0;
        try {
            s = parse_settings(values_of(req), {"n"}, &rest);
            if (!filtered) {
                for (const auto &p : req.params)
                    if (p.first != "n" && p.first != "token") throw BadValue{p.first, "source.png takes only n", 0, 0};
            }
            n = frame_param(rest, s);
        } catch (const BadValue &b) {
            return send_bad(res, b);
        }
        Frame out;
        int64_t index = 0;
        std::optional<BadValue> bad;
        const bool ran = on_filter([&] {
            try {
                const CachedFrame c = source_frame(n);
                index = c.index;
                out = *c.frame;
                if (!filtered) return;
                put_settings(s);
                host->set_saving(true);
                host->process(out, static_cast<int>(s.start + c.index), frame_total());
                host->set_saving(false);
            } catch (const BadValue &b) {
                bad = b;
            }
        });
        if (!ran) return send_busy(res);
        if (bad) return send_bad(res, *bad);
        // Played onwards: the next frame is decoded while this one is
        // encoded and sent.
        if (n == last_asked.exchange(n) + 1 && (info.frame_count < 0 || n + 1 < info.frame_count))
            filter->post([this, n] {
                try {
                    bool cached = false;
                    for (const CachedFrame &c : cache) cached = cached || c.n == n + 1;
                    if (!cached) source_frame(n + 1);
                } catch (...) {
                    // Asked for again, it gives its error then.
                }
            });
        else
            last_asked = n;
        res.set_header("X-Velkaro-Frame", std::to_string(n));
        res.set_header("X-Velkaro-Filter-Frame", std::to_string(s.start + index));
        if (jpeg)
            res.set_content(jpeg_of(out), "image/jpeg");
        else
            res.set_content(png_of(out, true), "image/png");
    }

    void sheet_request(const httplib::Request &req, httplib::Response &res) {
        std::map<std::string, std::string> rest;
        Settings s;
        int count = kSheetDefaultCount;
        try {
            s = parse_settings(values_of(req), {"count"}, &rest);
            const int most = std::min(kSheetMaxCount, sheet_max_count(s.tracks.empty() ? 100 : s.tracks[0]));
            if (rest.count("count")) count = static_cast<int>(whole_number("count", rest["count"], 1, most));
            count = std::min(count, most);
        } catch (const BadValue &b) {
            return send_bad(res, b);
        }
        const std::vector<int> numbers = sheet_frame_numbers(count, s.tracks.empty() ? 100 : s.tracks[0]);
        std::vector<Frame> frames;
        const bool ran = on_filter([&] {
            put_settings(s);
            host->set_saving(true);
            // A source shorter than the turn holds its last frame, as the
            // sheet command's does.
            const int64_t last = info.frame_count > 0 ? info.frame_count - 1 : INT64_MAX;
            std::shared_ptr<const Frame> held_frame;
            for (int number : numbers) {
                std::shared_ptr<const Frame> f;
                if (!held_frame) {
                    try {
                        f = source_frame(std::min<int64_t>(number, last)).frame;
                    } catch (const BadValue &) {
                        // The source ended before its count: its last frame
                        // stands for the rest.
                        f = source_frame(std::max<int64_t>(0, next_index - 1)).frame;
                        held_frame = f;
                    }
                    if (number >= last) held_frame = f;
                } else {
                    f = held_frame;
                }
                Frame copy = *f;
                host->process(copy, number);
                frames.push_back(std::move(copy));
            }
            host->set_saving(false);
        });
        if (!ran) return send_busy(res);
        const SheetLayout layout = sheet_layout(count, info.w, info.h, numbers.back());
        res.set_content(png_of(build_sheet(layout, frames, numbers)), "image/png");
    }

    json info_json() const {
        json tracks = json::array(), checks = json::array();
        for (size_t i = 0; i < bars.size(); ++i)
            tracks.push_back({{"key", track_key(static_cast<int>(i))}, {"name", bars[i].name}, {"minimum", bars[i].minimum},
                              {"maximum", bars[i].maximum}, {"default", bars[i].default_value},
                              {"start", starting.tracks[i]}, {"hint", track_hint(static_cast<int>(i))}});
        for (size_t i = 0; i < boxes.size(); ++i)
            checks.push_back({{"key", check_key(static_cast<int>(i))}, {"name", boxes[i].name},
                              {"default", boxes[i].default_value}, {"start", starting.checks[i]},
                              {"hint", check_hint(static_cast<int>(i))}});
        json buttons_json = json::array();
        for (const auto &[id, caption] : buttons) {
            const char *what = id == kMaskLoadButton ? "mask" : id == kMaskClearButton ? "mask/clear" : id == kSeqLoadButton ? "seq" : "";
            buttons_json.push_back({{"id", id}, {"caption", caption}, {"action", what}});
        }
        json src = {{"name", input_name}, {"width", info.w}, {"height", info.h}};
        // The filter's frames are scaled down from this size (--fit).
        if (fitted) src["own_size"] = {own_w, own_h};
        src["frame_rate"] = info.fps.num > 0 && info.fps.den > 0 ? json(static_cast<double>(info.fps.num) / info.fps.den) : json(nullptr);
        src["frame_rate_ratio"] = {info.fps.num, info.fps.den};
        src["frames"] = info.frame_count >= 0 ? json(info.frame_count) : json(nullptr);
        src["duration"] = info.frame_count >= 0 && info.fps.num > 0
                              ? json(static_cast<double>(info.frame_count) * info.fps.den / info.fps.num)
                              : json(nullptr);
        json j = {{"filter", filter_name_text}, {"tracks", tracks}, {"checks", checks}, {"source", src},
                  {"buttons", buttons_json}, {"start", starting.start}};
        return j;
    }

    void routes(httplib::Server &svr) {
        svr.new_task_queue = [] { return new httplib::ThreadPool(kPreviewThreads); };
        // The library's default also sets SO_REUSEPORT, with which a second
        // server (another preview) could bind the same port and take some of
        // its connections: only SO_REUSEADDR here.
        svr.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        svr.set_payload_max_length(kPreviewMaskBodyMax);
        svr.set_read_timeout(5, 0);
        svr.set_write_timeout(10, 0);
        svr.set_keep_alive_max_count(100);
        svr.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) { return gate(req, res); });
        svr.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_header("X-Frame-Options", "DENY");
        });
        svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            if (res.body.empty()) {
                if (res.status == 404)
                    send_json(res, 404, {{"error", "no such page"}});
                else
                    send_json(res, res.status, {{"error", "the request was refused"}});
            }
        });
        svr.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
            std::string what = "failed";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception &e) {
                what = e.what();
            } catch (...) {
            }
            send_json(res, 500, {{"error", what}});
        });

        svr.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
            if (req.has_param("token")) {
                // The token leaves the address bar: the cookie carries it.
                set_cookie(res);
                res.set_redirect("/", 303);
                return;
            }
            std::string page = preview_page();
            const std::string mark = "@@TOKEN@@";
            for (size_t at; (at = page.find(mark)) != std::string::npos;) page.replace(at, mark.size(), token);
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; img-src 'self' blob: data:; style-src 'unsafe-inline'; "
                           "script-src 'unsafe-inline'; connect-src 'self' blob:; form-action 'none'; frame-ancestors 'none'");
            res.set_content(page, "text/html; charset=utf-8");
        });
        svr.Get("/frame.png", [this](const httplib::Request &q, httplib::Response &r) { frame_request(q, r, true, false); });
        svr.Get("/frame.jpg", [this](const httplib::Request &q, httplib::Response &r) { frame_request(q, r, true, true); });
        svr.Get("/source.png", [this](const httplib::Request &q, httplib::Response &r) { frame_request(q, r, false, false); });
        svr.Get("/source.jpg", [this](const httplib::Request &q, httplib::Response &r) { frame_request(q, r, false, true); });
        svr.Get("/sheet.png", [this](const httplib::Request &q, httplib::Response &r) { sheet_request(q, r); });
        svr.Get("/info", [this](const httplib::Request &, httplib::Response &r) { send_json(r, 200, info_json()); });
        svr.Get("/command", [this](const httplib::Request &req, httplib::Response &res) {
            std::map<std::string, std::string> rest;
            Settings s;
            try {
                s = parse_settings(values_of(req), {"output"}, &rest);
            } catch (const BadValue &b) {
                return send_bad(res, b);
            }
            std::vector<std::string> words = {"velkaro", "render"};
            for (const std::string &w : input_words()) words.push_back(w);
            words.push_back("-o");
            words.push_back(rest.count("output") && !rest["output"].empty() ? rest["output"] : "preview.mp4");
            if (args.value("plugin")) {
                words.push_back("--plugin");
                words.push_back(*args.value("plugin"));
            }
            // The input goes last where it starts with a dash (after --).
            if (!input_words().empty() && input_words()[0] == "--") {
                words.erase(words.begin() + 2, words.begin() + 4);
                for (const std::string &f : setting_flags(s)) words.push_back(f);
                words.push_back("--");
                words.push_back(args.positional[0]);
            } else {
                for (const std::string &f : setting_flags(s)) words.push_back(f);
            }
            std::string line;
            for (const std::string &w : words) line += (line.empty() ? "" : " ") + shell_word(w);
            send_json(res, 200, {{"command", line}, {"argv", words}});
        });
        svr.Post("/mask", [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &rd) {
            std::string body;
            if (!read_body(req, res, rd, kPreviewMaskBodyMax, &body)) return;
            const std::string name = req.has_param("name") ? req.get_param_value("name") : "the uploaded mask";
            json j = load_mask(body, name);
            if (j.is_null()) return send_busy(res);
            send_json(res, 200, j);
        });
        svr.Post("/mask/clear", [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &rd) {
            std::string body;
            if (!read_body(req, res, rd, kPreviewJsonBodyMax, &body)) return;
            json j = clear_mask();
            if (j.is_null()) return send_busy(res);
            send_json(res, 200, j);
        });
        svr.Post("/seq", [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &rd) {
            std::string body;
            if (!read_body(req, res, rd, kPreviewSeqBodyMax, &body)) return;
            const std::string name = req.has_param("name") ? req.get_param_value("name") : "the uploaded sequence";
            json j = load_seq(body, name);
            if (j.is_null()) return send_busy(res);
            send_json(res, 200, j);
        });
        svr.Post("/render", [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &rd) {
            std::string body;
            if (!read_body(req, res, rd, kPreviewJsonBodyMax, &body)) return;
            json j = json::parse(body, nullptr, false);
            std::string why;
            json bad;
            const int status = start_render(j, &why, &bad);
            if (status == 0) return send_json(res, 202, render_state());
            if (!bad.is_null()) return send_json(res, status, bad);
            send_json(res, status, {{"error", why}});
        });
        svr.Get("/render", [this](const httplib::Request &, httplib::Response &res) { send_json(res, 200, render_state()); });
        svr.Delete("/render", [this](const httplib::Request &, httplib::Response &res) {
            cancel_render();
            send_json(res, 200, render_state());
        });
    }

    void add_host(const std::string &addr) {
        const std::string h = (addr.find(':') != std::string::npos ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
        hosts.push_back(h);
        origins.push_back("http://" + h);
    }

    void bind_all() {
        for (int attempt = 0; attempt < 8; ++attempt) {
            servers.clear();
            auto v4 = std::make_unique<httplib::Server>();
            routes(*v4);
            if (config.port > 0) {
                if (!v4->bind_to_port("127.0.0.1", config.port))
                    throw UserError("cannot listen on 127.0.0.1:" + std::to_string(config.port) + " (in use?)");
                port = config.port;
            } else {
                port = v4->bind_to_any_port("127.0.0.1");
                if (port <= 0) throw UserError("cannot listen on 127.0.0.1");
            }
            servers.push_back(std::move(v4));
            auto v6 = std::make_unique<httplib::Server>();
            routes(*v6);
            v6->set_address_family(AF_INET6);
            has_ipv6 = v6->bind_to_port("::1", port);
            if (has_ipv6) {
                servers.push_back(std::move(v6));
            } else if (config.port == 0 && ipv6_loopback_present()) {
                continue;  // the port is taken on ::1: another one for both
            }
            break;
        }
        hosts.clear();
        origins.clear();
        add_host("127.0.0.1");
        add_host("::1");
        add_host("localhost");
        for (const std::string &addr : config.listen) {
            auto extra = std::make_unique<httplib::Server>();
            routes(*extra);
            if (addr.find(':') != std::string::npos) extra->set_address_family(AF_INET6);
            if (!extra->bind_to_port(addr, port))
                throw UserError("cannot listen on " + addr + " port " + std::to_string(port));
            servers.push_back(std::move(extra));
            add_host(addr);
        }
    }

    static bool ipv6_loopback_present() {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
};

PreviewServer::PreviewServer(const ParsedArgs &args, const PreviewConfig &config) : impl_(std::make_unique<Impl>()) {
    Impl &m = *impl_;
    m.args = args;
    m.config = config;
    m.token = random_hex(16);
    std::string parent = config.temp_parent;
    if (parent.empty()) {
        const char *t = std::getenv("TMPDIR");
        parent = t != nullptr && *t != '\0' ? t : "/tmp";
    }
    std::string tmpl = parent + "/velkaro-preview-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        throw UserError("cannot make a folder in " + parent + ": " + std::strerror(errno));
    m.temp_dir = tmpl;
    m.filter = std::make_unique<FilterThread>(std::chrono::seconds(kPreviewQueueSeconds));
    // The plug-in is loaded and started on the thread that calls it.
    std::exception_ptr error;
    std::mutex done_m;
    std::condition_variable done_cv;
    bool done = false;
    m.filter->post([&] {
        try {
            m.setup_on_filter_thread();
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
        stop();
        std::rethrow_exception(error);
    }
}

PreviewServer::~PreviewServer() { stop(); }

void PreviewServer::start() {
    Impl &m = *impl_;
    m.bind_all();
    std::vector<std::shared_ptr<std::atomic<bool>>> ended;
    for (auto &s : m.servers) {
        httplib::Server *svr = s.get();
        auto end = std::make_shared<std::atomic<bool>>(false);
        ended.push_back(end);
        m.server_threads.emplace_back([svr, end] {
            svr->listen_after_bind();
            *end = true;
        });
    }
    // Running before anyone may stop it: a stop that came before the
    // listening began would be lost.
    for (size_t i = 0; i < m.servers.size(); ++i)
        while (!m.servers[i]->is_running() && !*ended[i]) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PreviewServer::stop() {
    Impl &m = *impl_;
    if (m.stopped) return;
    m.stopped = true;
    for (auto &s : m.servers) s->stop();
    for (auto &t : m.server_threads)
        if (t.joinable()) t.join();
    m.cancel_render();
    if (m.render.watcher.joinable()) m.render.watcher.join();
    release_filter();
    if (m.filter) {
        m.filter->run([&m] {
            m.source.reset();
            if (m.host) {
                if (m.host->started()) m.host->stop();
                m.host.reset();
            }
            m.module.reset();
        });
        m.filter->stop();
    }
    // Everything made here: uploaded side files, staged pictures.
    if (!m.temp_dir.empty()) {
        std::string cmd;
        if (DIR *d = opendir(m.temp_dir.c_str())) {
            std::vector<std::string> names;
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
            for (const std::string &n : names) std::remove((m.temp_dir + "/" + n).c_str());
        }
        ::rmdir(m.temp_dir.c_str());
    }
}

int PreviewServer::port() const { return impl_->port; }
const std::string &PreviewServer::token() const { return impl_->token; }
bool PreviewServer::ipv6() const { return impl_->has_ipv6; }

std::string PreviewServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

std::string PreviewServer::one_time_address() {
    const std::string code = random_hex(16);
    {
        std::lock_guard<std::mutex> lock(impl_->auth_m);
        impl_->codes[code] = std::chrono::steady_clock::now();
    }
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?code=" + code;
}

void PreviewServer::hold_filter() {
    Impl &m = *impl_;
    {
        std::lock_guard<std::mutex> lock(m.hold_m);
        m.held = true;
        m.holding = false;
    }
    m.filter->post([&m] {
        std::unique_lock<std::mutex> lock(m.hold_m);
        m.holding = true;
        m.hold_cv.notify_all();
        m.hold_cv.wait(lock, [&m] { return !m.held; });
    });
    std::unique_lock<std::mutex> lock(m.hold_m);
    m.hold_cv.wait(lock, [&m] { return m.holding; });
}

void PreviewServer::release_filter() {
    Impl &m = *impl_;
    std::lock_guard<std::mutex> lock(m.hold_m);
    m.held = false;
    m.hold_cv.notify_all();
}

size_t PreviewServer::filter_waiting() const { return impl_->filter->waiting(); }
void PreviewServer::expire_filter_waits() { impl_->filter->expire_waits(); }

// --- velkaro preview -----------------------------------------------------------

namespace {

bool display_present() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// xdg-open with the one-time address; its end is collected on a thread of
// its own.
void open_browser(const std::string &address) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string prog = "xdg-open", arg = address;
    char *argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (r != 0) {
        std::cerr << "velkaro: note: could not start xdg-open (" << std::strerror(r) << "); open the address above\n";
        return;
    }
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The flags of render that make no sense for a preview.
const char *const kNotForPreview[] = {"o", "frames", "to", "from", "count", "crf", "vcodec", "preset", "bitrate",
                                      "pix-fmt", "encoder-opt", "format"};

}  // namespace

int run_preview(const ParsedArgs &args) {
    if (args.positional.size() > 1) throw UsageError("preview takes one INPUT file");
    for (const char *name : kNotForPreview)
        if (args.value(name)) throw UsageError(std::string(name).size() == 1 ? std::string("-") + name + " is for render"
                                                                            : std::string("--") + name + " is for render, not preview");
    if (!args.positional.empty() && args.positional[0] == "-")
        throw UsageError("preview reads a file it can seek in, not standard input");
    PreviewConfig config;
    if (auto p = args.value("port")) {
        config.port = parse_int(*p, "--port");
        if (config.port < 1 || config.port > 65535) throw UsageError("--port needs a number from 1 to 65535");
    }
    auto listen = args.repeated.find("listen");
    if (listen != args.repeated.end()) config.listen = listen->second;

    // The stop signals are taken by this thread alone (sigwait), never by
    // the server's threads: block them before any thread starts.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    PreviewServer server(args, config);
    server.start();
    for (const std::string &addr : config.listen)
        std::cerr << "velkaro: warning: also listening on " << addr << " port " << server.port()
                  << ": anyone who can reach it and has the token can use this preview\n";
    std::cerr << "velkaro: preview at " << server.address() << std::endl;
    if (!args.has("no-open") && display_present()) open_browser(server.one_time_address());

    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {
    }
    server.stop();
    return 128 + sig;
}

}  // namespace velkaro
