// How far a render in parts is (media/parts.h): which parts a folder holds,
// done, missing or partial, and how many frames are left.
#include "media/parts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hash.h>
}

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "common/errors.h"
#include "io/output_file.h"
#include "media/av_common.h"
#include "media/side_data.h"
#include "media/streams.h"
#include "media/part_common.h"

namespace velkaro {

using namespace media_detail;

namespace {

// What --status finds of a part in a file: its label, and whether the file
// holds what its record says (without decoding: its packets counted and
// digested).
struct FoundPart {
    std::string name;
    PartLabel label;
    std::string trouble;  // empty: done
};

// Returns false for a file that is no part at all: it can't be opened, has no valid label or holds
// no video. Such a file is left out of the report, and if it was meant as a part, its range shows
// as missing. True with trouble set means the part can be named but doesn't count as done. An
// interrupt throws instead of passing for damage.
bool found_part(const std::string &path, FoundPart *found) {
    InputPtr in;
    try {
        in = open_file(path, true);
    } catch (const UserError &) {
        return false;
    }
    if (!read_part_label(file_tags(in.get()), &found->label)) return false;
    const int v = video_stream_of(in.get());
    if (v < 0) return false;
    // Without a record there is nothing to compare the packets with, so none are read.
    if (found->label.written.frames < 0) {
        found->trouble = "no record of its frames (made by an older velkaro)";
        return true;
    }
    // The recorder is bound to the label just read, as stamp_part bound its own to the label it
    // wrote: the two digests can only match if they are made the same way.
    FrameRecorder recorder(in->streams[v]->time_base, label_binding(found->label));
    AVPacket *pkt = av_packet_alloc();
    if (pkt == nullptr) throw std::bad_alloc();
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> holder(pkt, [](AVPacket *q) { av_packet_free(&q); });
    for (;;) {
        if (interrupted()) throw UserError("interrupted");
        const int r = av_read_frame(in.get(), pkt);
        if (r == AVERROR_EOF) break;
        if (r < 0) {
            found->trouble = "damaged (" + av_message(r) + ")";
            return true;
        }
        if (pkt->stream_index == v) recorder.add(pkt);
        av_packet_unref(pkt);
    }
    const PartRecord got = recorder.record();
    // The count is compared first because it says more than a differing digest: 200 packets
    // against a record of 240 gives "holds 200 of its 240 frames".
    if (got.frames != found->label.written.frames)
        found->trouble = "holds " + std::to_string(got.frames) + " of its " +
                         std::to_string(found->label.written.frames) + " frames";
    else if (got.digest != found->label.written.digest)
        found->trouble = "holds other frames than its record says";
    return true;
}

}  // namespace

// Lists the folder, reads each candidate through, groups the parts by render, then walks every
// part number of each render. The result is true only if at least one render was found and all
// found are complete. The report is assigned at the end, so a throw leaves the caller's string as
// it was.
bool part_status(const std::string &folder, std::string *report) {
    quiet_library_logs();
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) throw UsageError("cannot read the folder " + folder);
    std::vector<std::string> names, drafts;
    while (const dirent *e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        // Tested ahead of the rule that skips hidden files, since drafts begin with a dot too.
        // They are counted but never opened.
        if (n.rfind(".velkaro-draft-", 0) == 0) drafts.push_back(n);
        else if (n[0] != '.' && part_format_keeps_tags(n, "")) names.push_back(n);
    }
    closedir(dir);
    // readdir promises no order; sorting makes the order of renders, and the file chosen among
    // copies of one part, depend on names alone.
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";

    // The parts, by render: its source, settings and count of parts.
    struct Render {
        int parts = 0;
        int64_t total = 0;
        // Keyed by part number from 1; several files may claim the same number, so each keeps a
        // list.
        std::map<int, std::vector<FoundPart>> by_index;
    };
    std::map<std::string, Render> renders;
    std::vector<std::string> order;
    for (const std::string &n : names) {
        struct stat st {};
        // stat follows links, so a link to a regular file counts, while a folder named like a
        // video or a file gone since the listing is skipped.
        if (::stat((prefix + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FoundPart f;
        f.name = n;
        if (!found_part(prefix + n, &f)) continue;
        // The split belongs to the key: the same source and settings cut into 4 and into 8 parts
        // are two renders, as their ranges differ. Files under one key therefore agree on both
        // numbers stored below.
        const std::string key = f.label.source + "\n" + f.label.settings + "\n" + std::to_string(f.label.parts) + "/" +
                                std::to_string(f.label.total);
        // The map sorts by key text, so this list keeps the order of first appearance. The lookup
        // has to come before the insertion on the next line.
        if (renders.find(key) == renders.end()) order.push_back(key);
        Render &r = renders[key];
        r.parts = f.label.parts;
        r.total = f.label.total;
        r.by_index[f.label.index].push_back(std::move(f));
    }
    std::ostringstream s;
    if (order.empty()) {
        s << "no parts of a render in " << folder << "\n";
        *report = s.str();
        return false;
    }
    bool all_done = true;
    for (size_t ri = 0; ri < order.size(); ++ri) {
        const Render &r = renders[order[ri]];
        if (order.size() > 1) s << (ri ? "\n" : "") << "render " << ri + 1 << " of " << order.size() << ":\n";
        int done = 0;
        int64_t left = 0;
        // Goes by the count in the labels and not by the files found, which is how absent parts
        // come to light.
        for (int k = 1; k <= r.parts; ++k) {
            const int64_t from = part_start(k, r.parts, r.total);
            // The last part's end is open (-1) for display, but its frames are counted up to the
            // total: starting at 750 of 1000, it has 250.
            const int64_t to = k == r.parts ? -1 : part_start(k + 1, r.parts, r.total);
            const int64_t frames = (k == r.parts ? r.total : to) - from;
            const auto it = r.by_index.find(k);
            const FoundPart *good = nullptr;
            std::string trouble, name;
            if (it != r.by_index.end())
                for (const FoundPart &f : it->second) {
                    // One complete file is enough for a part, whatever damaged copies lie beside
                    // it. Of the troubled ones the first is kept for the report.
                    if (f.trouble.empty() && good == nullptr) good = &f;
                    else if (!f.trouble.empty() && trouble.empty()) {
                        trouble = f.trouble;
                        name = f.name;
                    }
                }
            char line[64];
            std::snprintf(line, sizeof line, "part %d/%d  ", k, r.parts);
            s << "  " << line;
            if (good != nullptr) {
                ++done;
                s << "done     " << frames_text(from, to) << "  " << good->name << " (" << good->label.written.frames
                  << " frames)\n";
            } else if (!name.empty()) {
                // A partial part counts as wholly left: holding 200 of its 240 frames, it still
                // adds 240.
                left += frames;
                s << "partial  " << frames_text(from, to) << "  " << name << ": " << trouble << "\n";
            } else {
                left += frames;
                s << "missing  " << frames_text(from, to) << "\n";
            }
        }
        if (done < r.parts) all_done = false;
        s << done << " of " << r.parts << " parts done, " << left << " of " << r.total << " frames left";
        // Unopened drafts can't be tied to a render, so they are mentioned once, after the last.
        if (!drafts.empty() && ri + 1 == order.size())
            s << "; " << drafts.size() << (drafts.size() == 1 ? " draft" : " drafts")
              << " (.velkaro-draft-*): a part being finished, or left by a task killed while finishing it";
        s << "\n";
    }
    *report = s.str();
    return all_done;
}

}  // namespace velkaro
