// The peak memory of a render, from the sizes of its frames and what holds
// them: the decoder at the input's own size, the command's slots at the
// filter's, the frames scaled back up for --fit, and the output's frames and
// its encoder's look-ahead at the output's size.  The encoders' figures were
// measured (peak resident memory over frame size) and are rounded up.
#include "cli/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "common/errors.h"

namespace velkaro {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The command's own frames of the filter's size: four slots in flight and
// one conversion.  Its pixels are six bytes.
constexpr uint64_t kPixelBytes = 6;
constexpr uint64_t kFilterFrames = 5;
// The decoder's frames, at four bytes a pixel (RGBA, or 4:2:0 with room):
// one a decoding thread, and three it holds as references or delay; a
// still picture one and its copy.
constexpr uint64_t kDecodedBytes = 4;
constexpr uint64_t kDecoderHeld = 3;
constexpr int kMostDecoderThreads = 6;

int usable_threads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string lower_extension(const std::string &name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = name.substr(dot + 1);
    for (char &c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return e;
}

// The output's encoder, by --vcodec or the container's own.
std::string encoder_of(const std::string &kind, const OutputOptions &s) {
    if (!s.vcodec.empty()) return s.vcodec;
    if (kind == "mp4" || kind == "mkv" || kind == "mov") return "libx264";
    if (kind == "webm") return "libvpx-vp9";
    return kind;  // y4m, nut, gif, png, yc48: one frame at a time
}

// x264's memory a pixel of the frame with 15 threads, by preset (its
// look-ahead, B-frames and references grow with it).
double x264_bytes(const std::string &preset) {
    static const struct {
        const char *name;
        double bytes;
    } kPresets[] = {{"ultrafast", 160}, {"superfast", 240}, {"veryfast", 330}, {"faster", 370},
                    {"fast", 400},      {"medium", 440},    {"slow", 500},     {"slower", 570},
                    {"veryslow", 620},  {"placebo", 680}};
    for (const auto &p : kPresets)
        if (preset == p.name) return p.bytes;
    return 440;
}

// The encoder's own memory a pixel of the output's frame, measured with 15
// threads; fewer threads hold fewer frames.
double encoder_bytes(const std::string &encoder, const std::string &preset, int threads) {
    const double fewer = (9.6 + threads) / (9.6 + 15);
    if (encoder == "libx264" || encoder == "libx264rgb") return x264_bytes(preset) * fewer;
    if (encoder == "libx265") return x264_bytes(preset) * 1.4 * fewer;
    if (encoder == "libvpx-vp9" || encoder == "libvpx") return 200 * fewer;
    if (encoder == "libaom-av1") return 320 * fewer;
    if (encoder == "libsvtav1") return 600 * fewer;
    if (encoder == "libopenh264") return 40;
    // The kinds that encode one frame at a time: their frames are counted
    // with the output's.
    if (encoder == "y4m" || encoder == "nut" || encoder == "gif" || encoder == "png" || encoder == "yc48") return 0;
    return 12;  // intra-only and uncompressed encoders: a frame or two
}

bool has_presets(const std::string &encoder) {
    return encoder == "libx264" || encoder == "libx264rgb" || encoder == "libx265";
}

uint64_t pixels(const VideoInfo &v) {
    return static_cast<uint64_t>(v.w > 0 ? v.w : 0) * static_cast<uint64_t>(v.h > 0 ? v.h : 0);
}

#ifndef _WIN32
// A number of bytes from a control group's file; 0 for "max" or none.
uint64_t read_limit(const std::string &path) {
    std::ifstream in(path);
    std::string v;
    if (!(in >> v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
    return n >= (1ULL << 60) ? 0 : n;  // cgroup v1's "no limit" is a huge number
}

// The least memory.max of the process's control group and those above it.
uint64_t cgroup_limit() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    uint64_t least = 0;
    auto take = [&least](uint64_t v) {
        if (v > 0 && (least == 0 || v < least)) least = v;
    };
    while (std::getline(in, line)) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        const bool v2 = controllers.empty();
        if (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos) continue;
        const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        const char *file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        for (;;) {
            take(read_limit(root + path + file));
            if (path.empty() || path == "/") break;
            const size_t up = path.find_last_of('/');
            path = up == std::string::npos || up == 0 ? "" : path.substr(0, up);
        }
    }
    return least;
}

uint64_t meminfo(const char *field) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    return 0;
}
#endif

// Address space that threads reserve beyond what they use: a stack and a
// share of the allocator's arenas each, and the libraries' code.
uint64_t reserved_address_space(int threads) {
    return 256 * kMiB + static_cast<uint64_t>(threads) * 40 * kMiB;
}

std::string size_text(const VideoInfo &v) {
    return std::to_string(v.w) + "x" + std::to_string(v.h);
}

}  // namespace

std::string memory_figure(uint64_t bytes) {
    char text[32];
    const double gb = static_cast<double>(bytes) / (1024.0 * 1024 * 1024);
    if (gb >= 10)
        std::snprintf(text, sizeof text, "%.0f GB", gb);
    else if (gb >= 1)
        std::snprintf(text, sizeof text, "%.1f GB", gb);
    else
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / (1024.0 * 1024));
    return text;
}

MemoryNeed memory_need(const std::string &output, const VideoInfo &filter, const VideoInfo &own,
                       const OutputOptions &settings) {
    const std::string kind = settings.format.empty() ? lower_extension(output) : settings.format;
    const std::string encoder = encoder_of(kind, settings);
    const int threads = settings.threads > 0 ? settings.threads : usable_threads();
    const uint64_t own_px = pixels(own), filter_px = pixels(filter);
    const bool fitted = own_px != filter_px;
    MemoryNeed need;
    const uint64_t decoder_frames =
        filter.frame_count == 1 ? 2 : static_cast<uint64_t>(std::min(threads, kMostDecoderThreads)) + kDecoderHeld;
    need.decoder = own_px * kDecodedBytes * decoder_frames;
    need.filter = filter_px * kPixelBytes * kFilterFrames;
    // Back up to the own size: editor pixels and a 16-bit copy there.
    if (fitted) need.scaling = own_px * kPixelBytes * 2 + filter_px * kPixelBytes;
    // The output's own frames: a conversion and three queued for a video
    // encoder; an RGB copy for a picture; a palette's frames for a gif.
    double out_bytes = 15;
    if (kind == "png") out_bytes = 6;
    if (kind == "gif") out_bytes = 8;
    if (kind == "yc48") out_bytes = 0;
    out_bytes += encoder_bytes(encoder, settings.preset, threads);
    need.encoder = static_cast<uint64_t>(static_cast<double>(own_px) * out_bytes);
    need.fixed = 64 * kMiB;
    // The decoder's, the encoder's, the conversions' and the command's own.
    need.threads = std::min(threads, kMostDecoderThreads) + 2 * threads + 8;
    return need;
}

MemoryLimits memory_limits() {
    MemoryLimits l;
#ifndef _WIN32
    l.cgroup = cgroup_limit();
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) l.address_space = as.rlim_cur;
    l.total = meminfo("MemTotal");
    l.available = meminfo("MemAvailable");
#endif
    return l;
}

std::string check_memory_budget(const std::string &output, const VideoInfo &filter, const VideoInfo &own,
                                const OutputOptions &settings, const MemoryLimits &limits) {
    const MemoryNeed need = memory_need(output, filter, own, settings);
    const uint64_t peak = need.total();
    // The tightest stable limit the peak meets: the address space counts
    // what threads reserve too.
    uint64_t over = 0;
    std::string limit_text;
    auto meet = [&](uint64_t limit, uint64_t needed, const std::string &text) {
        if (limit == 0 || needed <= limit) return;
        if (over == 0 || limit < over) {
            over = limit;
            limit_text = memory_figure(limit) + " " + text;
        }
    };
    meet(limits.cgroup, peak, "its control group may use (memory.max)");
    meet(limits.address_space, peak + reserved_address_space(need.threads),
         "of address space it may take (ulimit -v), with room for its threads");
    meet(limits.total, peak, "the machine has");
    if (over != 0) {
        const std::string kind = settings.format.empty() ? lower_extension(output) : settings.format;
        const std::string encoder = encoder_of(kind, settings);
        std::string help;
        const int threads = settings.threads > 0 ? settings.threads : usable_threads();
        if (threads > 1 && need.encoder > need.decoder) {
            OutputOptions one = settings;
            one.threads = 1;
            help += "fewer threads (--threads 1: " + memory_figure(memory_need(output, filter, own, one).total()) + "), ";
        }
        if (has_presets(encoder) && settings.preset != "ultrafast") {
            OutputOptions fast = settings;
            fast.preset = "ultrafast";
            help += "a faster --preset (ultrafast: " + memory_figure(memory_need(output, filter, own, fast).total()) +
                    "), ";
        }
        help += "or a smaller frame size";
        const uint64_t biggest = std::max({need.decoder, need.filter, need.scaling, need.encoder});
        const std::string part = biggest == need.encoder   ? "the output's frames and encoder at " + size_text(own)
                                 : biggest == need.decoder ? "the decoded frames at " + size_text(own)
                                 : biggest == need.scaling ? "the frames scaled back up to " + size_text(own)
                                                           : "the filter's frames at " + size_text(filter);
        throw UsageError("the render needs about " + memory_figure(peak) + " of memory at its peak (" + part + ": " +
                         memory_figure(biggest) + "), more than the " + limit_text + "; what would help: " + help);
    }
    if (limits.available > 0 && peak > limits.available)
        return "the render needs about " + memory_figure(peak) + " of memory at its peak and only " +
               memory_figure(limits.available) + " is free now: it may be slow, or be stopped";
    return "";
}

void check_memory_budget(const std::string &output, const VideoInfo &filter, const VideoInfo &own,
                         const OutputOptions &settings) {
    const std::string warning = check_memory_budget(output, filter, own, settings, memory_limits());
    if (!warning.empty()) std::fprintf(stderr, "velkaro: warning: %s\n", warning.c_str());
}

}  // namespace velkaro
