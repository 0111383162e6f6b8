// The preview's routes over the page's state (preview/routes.h).
#include "preview/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cmdline/options.h"
#include "cmdline/settings_file.h"
#include "common/errors.h"
#include "control/settings.h"
#include "pictures/contact_sheet.h"
#include "preview/command_line.h"
#include "preview/http.h"
#include "preview/page_state.h"
#include "preview/pictures.h"
#include "preview/preview.h"
#include "preview/render_job.h"
#include "preview/temp_folder.h"

namespace velkaro {

// Answers the preview's HTTP requests by turning query parameters or a JSON body into checked
// settings, then handing the work to the page's state, the temporary folder or the render job. A
// value that fails its check travels as a BadValue up to the handler, which answers 400 with the
// setting's name; a filter that cannot be had in time gives 503. Pictures are computed through
// PageState and encoded here, while a render runs as a child process whose progress is asked for
// separately. The handlers share one Routes object, and the services it refers to must outlive the
// server's handlers.
const char *preview_page();  // page.cpp, made by the build from page.html

namespace {

using json = nlohmann::json;

// A minimum and maximum that are both 0 stand for "no range": they are left out of the answer. A
// range such as 0 to 99 is sent, since one end differs from 0.
void send_bad(httplib::Response &res, const BadValue &b) {
    json j = {{"error", b.message}, {"setting", b.setting}};
    if (b.minimum != 0 || b.maximum != 0) {
        j["minimum"] = b.minimum;
        j["maximum"] = b.maximum;
    }
    send_json(res, 400, j);
}

// The common answer when a PageState call reports, by false or a null JSON value, that the filter
// could not be had.
void send_busy(httplib::Response &res) {
    send_json(res, 503,
              {{"error", "the filter is busy: this request waited " + std::to_string(kPreviewQueueSeconds) + " s for it"}});
}

// Copies all the query parameters, the token included when it came in the address, so whoever
// checks the names has to let it through.
Values values_of(const httplib::Request &req) {
    Values v;
    for (const auto &p : req.params) v.emplace(p.first, p.second);
    return v;
}

// Works on the text alone, without asking the file system: "clip.mp4" gives ".", "/clip.mp4" gives
// "/", and "a/b/clip.mp4" gives "a/b".
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a render of the page writes `output`: a name without a folder goes
// beside the input (the test card's: the preview's working folder), as a
// whole path, so that the command line shown writes the same file from
// whatever folder it is run in.
std::string output_path(const PageState &state, const std::string &output) {
    // Only a path from the root is kept as it is. A relative one with folders in it, such as
    // "sub/out.mp4", is joined to the input's folder just like a plain name.
    if (!output.empty() && output[0] == '/') return output;
    // The test card has no input file to take a folder from, so positional[0] is read only when a
    // clip is open.
    std::string folder = state.test_card() ? std::string(".") : folder_of(state.args().positional[0]);
    if (folder.empty() || folder[0] != '/') {
        char cwd[PATH_MAX];
        // With the server in /home/u, input "clips/a.mp4" and output "out.mp4" give
        // /home/u/clips/out.mp4; input "a.mp4" has the folder ".", which is replaced by /home/u
        // rather than appended to it. If getcwd fails the folder stays relative.
        if (getcwd(cwd, sizeof cwd) != nullptr) folder = folder == "." ? std::string(cwd) : std::string(cwd) + "/" + folder;
    }
    return folder + "/" + output;
}

// The range to render, as render's --from, --frames and --to take it (source
// frame numbers; --to the last one), from the values given of them; its
// flags.  A backward range, or --frames with --to, is refused as the command
// refuses it.
std::vector<std::string> range_flags(const std::map<std::string, std::string> &given, long long frames) {
    // For 100 frames, last is 99: from and to are given the bounds 0 to 99, and frames, being a
    // count, 1 to 100. A frame count of 0 or less sets no real end, so INT_MAX stands in; the sum
    // last + 1 is done in long long and does not overflow.
    const long long last = frames > 0 ? frames - 1 : INT_MAX;
    std::map<std::string, long long> v;
    std::vector<std::string> flags;
    // The flags come out in this fixed order, whatever order the request used.
    for (const char *key : {"from", "frames", "to"}) {
        auto it = given.find(key);
        // An empty value counts as not given, so a cleared box on the page sets no limit.
        if (it == given.end() || it->second.empty()) continue;
        const bool count = std::strcmp(key, "frames") == 0;
        v[key] = whole_number(key, it->second, count ? 1 : 0, count ? last + 1 : last);
        flags.push_back(std::string("--") + key);
        flags.push_back(std::to_string(v[key]));
    }
    // The two zeros tell the sender of the error that there is no range to show.
    if (v.count("frames") && v.count("to")) throw BadValue{"to", "give frames or to, not both", 0, 0};
    // A missing from counts as 0. From 50 with to 40 is refused, while from 50 with to 50 passes
    // and means a single frame, because to is the last frame and not one past it.
    if (v.count("to") && v["to"] < (v.count("from") ? v["from"] : 0))
        throw BadValue{"to", "to " + std::to_string(v["to"]) + " comes before from " +
                                 std::to_string(v.count("from") ? v["from"] : 0),
                       0, 0};
    return flags;
}

// A JSON body's settings (a number, a boolean or a string each) as values.
Values values_of(const json &settings) {
    // Brings JSON to the same text form as query parameters, so one parser serves both. A string
    // is taken by get because dump would put quotes around it; true becomes "1", and a number such
    // as 120 becomes "120". Other kinds, such as null, become their JSON text and are left for the
    // parser to judge.
    Values values;
    for (const auto &[k, v] : settings.items())
        values.emplace(k, v.is_string()    ? v.get<std::string>()
                          : v.is_boolean() ? std::string(v.get<bool>() ? "1" : "0")
                                           : v.dump());
    return values;
}

// One object serves requests that may run at the same time on several threads. Its own data is
// fixed after construction, so the only lock here guards the file of the page's state; a new
// member that changes needs a lock too. It must be owned by a shared_ptr before add is called,
// because add uses shared_from_this.
class Routes : public std::enable_shared_from_this<Routes> {
public:
    // Keeps references, not copies, to the services. The state file's path is settled here once,
    // inside the temporary folder, so saving and loading agree on it.
    explicit Routes(RouteServices &s) : s_(s), state_(s.state), state_file_(s.temp.path() + "/page-state.json") {}

    // A frame request: its settings and frame; the filtered frame (or the
    // source) computed on the filter thread.
    void frame(const httplib::Request &req, httplib::Response &res, bool filtered, bool jpeg) {
        // Receives the parameters that are not settings, here n, for frame_param to read.
        std::map<std::string, std::string> rest;
        Settings s;
        int64_t n = 0;
        Frame out;
        int number = 0;
        try {
            s = state_.parse_settings(values_of(req), {"n"}, &rest);
            if (!filtered) {
                // The source picture does not depend on the settings, so naming one is refused
                // instead of being silently ignored. The token is let through because the address
                // may carry it.
                for (const auto &p : req.params)
                    if (p.first != "n" && p.first != "token") throw BadValue{p.first, "source.png takes only n", 0, 0};
            }
            n = state_.frame_param(rest);
            if (!state_.frame(n, s, filtered, &out, &number)) return send_busy(res);
        } catch (const BadValue &b) {
            return send_bad(res, b);
        }
        // Reached only when the frame was obtained; refused and busy requests return before it.
        state_.played(n);
        // The picture's body has no place for numbers, so the source frame and the number that
        // state_.frame reported travel as headers.
        res.set_header("X-Velkaro-Frame", std::to_string(n));
        res.set_header("X-Velkaro-Filter-Frame", std::to_string(number));
        if (jpeg)
            res.set_content(jpeg_of(out, state_.info().matrix, state_.jpeg_planes()), "image/jpeg");
        else
            res.set_content(png_of(out, state_.info(), s_.temp.file("picture", ".png"), state_.own_w(), state_.own_h()),
                            "image/png");
    }

    // What the page shows of the filter and the source, and the command that
    // starts this preview again (shown by the page once the server is gone).
    json info() const {
        // Adds the restart line to what PageState describes. The words go through shell_line,
        // which makes one line of them for the user to paste.
        json j = state_.info_json();
        std::vector<std::string> words = {"velkaro", "preview"};
        if (state_.fitted()) words.push_back("--fit");
        for (const std::string &w : input_words(state_)) words.push_back(w);
        j["restart"] = shell_line(words);
        return j;
    }

    // Checks the count in steps: it must be a number, then lie within the fixed limits, then
    // within what one turn at the chosen speed has. Only then is the filter asked for the tiles.
    void sheet(const httplib::Request &req, httplib::Response &res) {
        std::map<std::string, std::string> rest;
        Settings s;
        int count = kSheetDefaultCount;
        try {
            s = state_.parse_settings(values_of(req), {"count"}, &rest);
            // Refused in `velkaro sheet --count`'s words, never cut down silently.
            const int speed = s.tracks.empty() ? 100 : s.tracks[0];
            // Without a count the default stays, but it still passes through the checks below, so
            // a speed with fewer frames in a turn than the default is refused and not cut down.
            if (rest.count("count")) {
                // parse_int reports a bad number as a UsageError. It is rethrown as a BadValue so
                // that the catch below answers 400 and names the setting.
                try {
                    count = parse_int(rest["count"], "count");
                } catch (const UsageError &e) {
                    throw BadValue{"count", e.what(), 1, kSheetMaxCount};
                }
            }
            if (count < 1 || count > kSheetMaxCount)
                throw BadValue{"count", "count needs a value from 1 to " + std::to_string(kSheetMaxCount), 1, kSheetMaxCount};
            // This limit depends on the speed, so the maximum sent back here can be lower than the
            // fixed one. Speed is the first track, or 100 when there are no tracks.
            const int most = sheet_max_count(speed);
            if (count > most)
                throw BadValue{"count",
                               "count " + std::to_string(count) + " is more than the " + std::to_string(most) +
                                   " frames of one turn at speed " + std::to_string(speed),
                               1, most};
        } catch (const BadValue &b) {
            return send_bad(res, b);
        }
        // The count is at least 1 by now, which matters because the layout takes numbers.back(),
        // and that needs a list that is not empty.
        const std::vector<int> numbers = sheet_frame_numbers(count, s.tracks.empty() ? 100 : s.tracks[0]);
        const VideoInfo &info = state_.info();
        // The tiles come shrunk by the layout's factor; build_sheet is then
        // given them at 1:1 (shrinking by 1 is a copy: the same pixels).
        SheetLayout layout = sheet_layout(count, info.w, info.h, numbers.back());
        std::vector<Frame> tiles;
        // Must use the layout's factor before it is set to 1 below; otherwise the tiles would be
        // asked for at full size and not fit the layout.
        if (!state_.sheet_tiles(s, numbers, layout.factor, &tiles)) return send_busy(res);
        layout.factor = 1;
        const Frame sheet = build_sheet(layout, tiles, numbers);
        res.set_content(png_of(sheet, info, s_.temp.file("picture", ".png"), sheet.w, sheet.h), "image/png");
    }

    // The page's shell, the same for everyone: it holds no secret, and takes
    // the token from the address it was opened at (#token= or ?token=).
    static void page(const httplib::Request &, httplib::Response &res) {
        // Everything is forbidden first and then opened one kind at a time: inline script and
        // style, pictures and requests of this server, and blobs. A page that starts loading a
        // script or font from elsewhere will be blocked until this header allows it. Other pages
        // cannot put this one in a frame.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; img-src 'self' blob: data:; style-src 'unsafe-inline'; "
                       "script-src 'unsafe-inline'; connect-src 'self' blob:; form-action 'none'; frame-ancestors 'none'");
        res.set_content(preview_page(), "text/html; charset=utf-8");
    }

    // Starts nothing. It passes the request through the same settings parser, range_flags and
    // output_path as start_render, so the command shown names the same range and file that a
    // render from the page would use.
    void command(const httplib::Request &req, httplib::Response &res) {
        std::map<std::string, std::string> rest;
        Settings s;
        std::vector<std::string> range;
        try {
            s = state_.parse_settings(values_of(req), {"output", "from", "frames", "to"}, &rest);
            range = range_flags(rest, state_.info().frame_count);
        } catch (const BadValue &b) {
            return send_bad(res, b);
        }
        const std::string output = rest.count("output") && !rest["output"].empty() ? rest["output"] : "preview.mp4";
        const std::vector<std::string> words = shown_command(state_, s, output_path(state_, output), range);
        // Sent in two forms: one line for a shell, and the separate words for a script that should
        // not have to undo the quoting.
        send_json(res, 200, {{"command", shell_line(words)}, {"argv", words}});
    }

    // 0 started; else the HTTP status of the refusal, with *why or *bad.
    int start_render(const json &body, std::string *why, json *bad) {
        // A body that did not parse arrives as a discarded value, which is no object either, so it
        // ends here too. Only why is set in this case; bad stays null, and the route tells the two
        // kinds of refusal apart by that.
        if (!body.is_object()) {
            *why = "the body is a JSON object: output, from, frames or to, overwrite, settings";
            return 400;
        }
        // Each field of the type it takes, or a refusal that names it.
        for (const auto &[field, ok, takes] :
             {std::make_tuple("output", !body.contains("output") || body["output"].is_string(), "a file name"),
              std::make_tuple("overwrite", !body.contains("overwrite") || body["overwrite"].is_boolean(), "true or false"),
              std::make_tuple("settings", !body.contains("settings") || body["settings"].is_object(),
                              "a JSON object of the render flags without their dashes")})
            if (!ok) {
                *bad = {{"setting", field}, {"error", std::string(field) + " takes " + takes + ", not " + body[field].dump()}};
                return 400;
            }
        // Strings pass here, since a text box sends "12" and not 12; range_flags checks their
        // contents later. Null passes too and counts as not given.
        for (const char *field : {"from", "frames", "to"})
            if (body.contains(field) && !(body[field].is_number_integer() || body[field].is_string() || body[field].is_null())) {
                *bad = {{"setting", field},
                        {"error", std::string(field) + " takes a whole number, not " + body[field].dump()}};
                return 400;
            }
        // The type check above is needed first: value() throws when the field is there with
        // another type.
        const std::string output = body.value("output", std::string());
        // The path goes to stat and to the child as a C string, which ends at the first NUL, so a
        // name containing one would point to a different file.
        if (output.empty() || output.find('\0') != std::string::npos) {
            *bad = {{"setting", "output"}, {"error", "output needs a file name"}};
            return 400;
        }
        const Values values = body.contains("settings") ? values_of(body["settings"]) : Values();
        Settings s;
        std::vector<std::string> range;
        try {
            s = state_.parse_settings(values, {}, nullptr);
            std::map<std::string, std::string> given;
            // Brings both forms to text for range_flags: the number 12 and the string "12" both
            // give "12".
            for (const char *key : {"from", "frames", "to"})
                if (body.contains(key) && !body[key].is_null())
                    given[key] = body[key].is_string() ? body[key].get<std::string>() : body[key].dump();
            range = range_flags(given, state_.info().frame_count);
        } catch (const BadValue &b) {
            *bad = {{"setting", b.setting}, {"error", b.message}};
            if (b.minimum != 0 || b.maximum != 0) {
                (*bad)["minimum"] = b.minimum;
                (*bad)["maximum"] = b.maximum;
            }
            return 400;
        }
        const std::string out_path = output_path(state_, output);

        // Refused here in the page's words (its box, not the command's
        // --overwrite); the render itself would refuse it too.
        struct stat st;
        // Any failure of stat counts as no file in the way, and the render goes on to meet the
        // real error itself. Overwriting needs an explicit true in the body.
        if (!body.value("overwrite", false) && ::stat(out_path.c_str(), &st) == 0) {
            *bad = {{"setting", "overwrite"},
                    {"error", out_path + " exists already (tick \"replace an existing file\" to replace it)"}};
            return 409;
        }
        // With no command set, /proc/self/exe names this very program, and the child started from
        // it runs the same file. The words are passed as a list without a shell, so spaces and
        // quotes in a path need no care.
        std::vector<std::string> argv = {s_.command.empty() ? std::string("/proc/self/exe") : s_.command,
                                         "render", "-o", out_path, "--progress-json", "--plugin", state_.plugin_path(),
                                         // It ends with the preview, however the preview ends.
                                         "--parent-pid", std::to_string(::getpid())};
        for (const std::string &f : setting_flags(state_, s)) argv.push_back(f);
        for (const std::string &r : range) argv.push_back(r);
        if (body.value("overwrite", false)) argv.push_back("--overwrite");
        for (const std::string &w : input_words(state_)) argv.push_back(w);
        // Returns 0 once the child runs, or 409 with why set when another render is still running.
        // It throws when the child cannot be started.
        return s_.render.start(argv, out_path, why);
    }

    // The page's state, kept so that a reload loses nothing, as a settings
    // file the command reads (--settings): every setting as a member named
    // as its flag, the side files in use as whole paths (the sequence only
    // when ticked), and the page's own state (marks, output name, view...) in
    // "preview".  Checked by the command's own reader before it is kept.
    void save_state(const std::string &text, httplib::Response &res) {
        // Parsing without exceptions turns broken JSON into a discarded value, which fails the
        // object test and gets the same 400.
        const json body = json::parse(text, nullptr, false);
        if (!body.is_object() || (body.contains("settings") && !body["settings"].is_object()) ||
            (body.contains("preview") && !body["preview"].is_object()))
            return send_json(res, 400, {{"error", "the body is a JSON object: settings and preview, each an object"}});
        Settings s;
        try {
            s = state_.parse_settings(body.contains("settings") ? values_of(body["settings"]) : Values(), {}, nullptr);
        } catch (const BadValue &b) {
            return send_bad(res, b);
        }
        // The ordered kind keeps members as they are added, so the file follows the settings table
        // and not the alphabet.
        nlohmann::ordered_json doc;
        for (const SettingSpec &spec : setting_table()) {
            if (spec.kind == SettingKind::TrackBar)
                doc[spec.name] = s.tracks[static_cast<size_t>(spec.index)];
            else
                doc[spec.name] = s.checks[static_cast<size_t>(spec.index)] != 0;
        }
        const SideFilePaths side = state_.side_files();
        if (!side.mask.empty()) doc["mask"] = side.mask;
        // The size is tested before the element is read, as a filter may have fewer checks than
        // this index.
        if (!side.seq.empty() && static_cast<size_t>(CHECK_USE_SEQUENCE) < s.checks.size() &&
            s.checks[CHECK_USE_SEQUENCE] != 0)
            doc["seq"] = side.seq;
        doc["preview"] = body.contains("preview") ? nlohmann::ordered_json(body["preview"]) : nlohmann::ordered_json::object();
        // Held from staging to rename, so two saves cannot interleave and load_state waits for a
        // save to finish.
        std::lock_guard<std::mutex> lock(state_m_);
        const std::string staged = s_.temp.file("page-state", ".json");
        try {
            write_whole(staged, doc.dump(2) + "\n");
            // The settings it returns are not used; what counts is whether it throws. A state the
            // command could not read back is thus dropped before it replaces the good one.
            read_settings_file(staged);
        } catch (const std::exception &e) {
            std::remove(staged.c_str());
            return send_json(res, 500, {{"error", std::string("the page's state was not kept: ") + e.what()}});
        }
        // The new file takes the old one's name in one step, so the state kept earlier stays whole
        // until the new one is complete and checked.
        if (std::rename(staged.c_str(), state_file_.c_str()) != 0) {
            std::remove(staged.c_str());
            return send_json(res, 500, {{"error", "the page's state was not kept: " + std::string(std::strerror(errno))}});
        }
        send_json(res, 200, {{"ok", true}, {"file", state_file_}});
    }

    // The finished render's file, for the page's link to open it.
    void render_output(httplib::Response &res) {
        const json j = s_.render.state();
        // Running, failed and cancelled renders get 404 as well, so a file still being written is
        // not served.
        if (j["state"] != "done") return send_json(res, 404, {{"error", "no finished render to open"}});
        const std::string path = j["output"];
        // The size and kind are taken from the open descriptor and not from the path, so they
        // belong to the very file that is sent even if the path is replaced meanwhile. O_CLOEXEC
        // keeps the descriptor out of programs started later.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            return send_json(res, 404, {{"error", path + " is no longer there"}});
        }
        // "/v/out.mp4" gives "mp4". The match is exact, so "MP4" is sent as plain bytes, and so is
        // "/v.1/out", whose last dot lies in the folder and gives "1/out".
        const size_t dot = path.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
        const char *type = ext == "mp4" || ext == "m4v" ? "video/mp4"
                           : ext == "webm"              ? "video/webm"
                           : ext == "mkv"               ? "video/x-matroska"
                           : ext == "mov"               ? "video/quicktime"
                           : ext == "png"               ? "image/png"
                           : ext == "gif"               ? "image/gif"
                                                        : "application/octet-stream";
        // The file is sent in pieces instead of being loaded whole. The descriptor now belongs to
        // the response: the second function closes it when the response ends, whether or not it
        // succeeded.
        res.set_content_provider(
            static_cast<size_t>(st.st_size), type,
            [fd](size_t offset, size_t length, httplib::DataSink &sink) {
                char buf[1 << 16];
                // Reads at most 64 KiB at the offset asked for. pread keeps no position of its
                // own, so pieces may start anywhere in the file, as when a player seeks.
                const ssize_t n = ::pread(fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
                // Also covers a file that became shorter after its size was taken: returning false
                // ends the transfer.
                if (n <= 0) return false;
                return sink.write(buf, static_cast<size_t>(n));
            },
            [fd](bool) { ::close(fd); });
    }

    void load_state(httplib::Response &res) {
        // Shares the lock with save_state, so the read does not fall between its steps.
        std::lock_guard<std::mutex> lock(state_m_);
        const std::string text = read_whole(state_file_);  // "" when none was kept
        if (text.empty()) return send_json(res, 200, {{"file", nullptr}, {"state", nullptr}});
        send_json(res, 200, {{"file", state_file_}, {"state", json::parse(text, nullptr, false)}});
    }

    // Takes the whole upload into memory, up to 32 MiB for a mask or 16 MiB for a sequence, before
    // PageState is asked to load it.
    void side_file(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &rd, bool mask) {
        std::string body;
        if (!read_body(req, res, rd, mask ? kPreviewMaskBodyMax : kPreviewSeqBodyMax, &body)) return;
        const std::string name = req.has_param("name") ? req.get_param_value("name")
                                 : mask                ? "the uploaded mask"
                                                       : "the uploaded sequence";
        json j = mask ? state_.load_mask(body, name) : state_.load_seq(body, name);
        // Null means only that the filter was busy; whatever else the load reports goes out as 200
        // with its JSON.
        if (j.is_null()) return send_busy(res);
        send_json(res, 200, j);
    }

    void add(httplib::Server &svr) {
        // Each handler that needs the object copies this pointer, which keeps Routes alive after
        // add_routes has returned.
        const std::shared_ptr<Routes> self = shared_from_this();
        using Q = const httplib::Request &;
        using R = httplib::Response &;
        using C = const httplib::ContentReader &;
        svr.Get("/", [](Q q, R r) { page(q, r); });
        svr.Get("/frame.png", [self](Q q, R r) { self->frame(q, r, true, false); });
        svr.Get("/frame.jpg", [self](Q q, R r) { self->frame(q, r, true, true); });
        svr.Get("/source.png", [self](Q q, R r) { self->frame(q, r, false, false); });
        svr.Get("/source.jpg", [self](Q q, R r) { self->frame(q, r, false, true); });
        svr.Get("/sheet.png", [self](Q q, R r) { self->sheet(q, r); });
        svr.Get("/info", [self](Q, R r) { send_json(r, 200, self->info()); });
        svr.Get("/command", [self](Q q, R r) { self->command(q, r); });
        // Handlers that take a content reader receive the body unread, which lets read_body apply
        // a limit that differs from route to route.
        svr.Post("/mask", [self](Q q, R r, C rd) { self->side_file(q, r, rd, true); });
        svr.Post("/seq", [self](Q q, R r, C rd) { self->side_file(q, r, rd, false); });
        svr.Post("/mask/clear", [self](Q q, R r, C rd) {
            std::string body;
            if (!read_body(q, r, rd, kPreviewJsonBodyMax, &body)) return;
            json j = self->state_.clear_mask();
            if (j.is_null()) return send_busy(r);
            send_json(r, 200, j);
        });
        svr.Post("/render", [self](Q q, R r, C rd) {
            std::string body;
            if (!read_body(q, r, rd, kPreviewJsonBodyMax, &body)) return;
            std::string why;
            json bad;
            const int status = self->start_render(json::parse(body, nullptr, false), &why, &bad);
            // 202 and not 200, because the render has only begun; the page follows it with GET
            // /render.
            if (status == 0) return send_json(r, 202, self->s_.render.state());
            // A refusal tied to one field is sent as it stands; otherwise why holds the reason.
            if (!bad.is_null()) return send_json(r, status, bad);
            send_json(r, status, {{"error", why}});
        });
        svr.Get("/render", [self](Q, R r) { send_json(r, 200, self->s_.render.state()); });
        svr.Get("/state", [self](Q, R r) { self->load_state(r); });
        svr.Get("/render/output", [self](Q, R r) { self->render_output(r); });
        svr.Post("/state", [self](Q q, R r, C rd) {
            std::string body;
            if (!read_body(q, r, rd, kPreviewJsonBodyMax, &body)) return;
            self->save_state(body, r);
        });
        svr.Delete("/render", [self](Q, R r) {
            // Waits until the render has ended: SIGTERM first, then SIGKILL after ten seconds.
            // This request's thread is taken up for that time. With nothing running it returns at
            // once, and the answer is still 200 with the current state.
            self->s_.render.cancel();
            send_json(r, 200, self->s_.render.state());
        });
    }

private:
    RouteServices &s_;
    PageState &state_;
    const std::string state_file_;  // the page's state (save_state)
    // Guards the file at state_file_, not the members of this class.
    std::mutex state_m_;
};

}  // namespace

// The services are kept by reference, so the caller must keep them alive for as long as the server
// can still run a handler.
void add_routes(httplib::Server &svr, RouteServices &services) {
    // The server's handlers hold the routes: they live as long as it does.
    std::make_shared<Routes>(services)->add(svr);
}

}  // namespace velkaro
