// What the reading and the writing side share: the libraries' error lines
// kept per thread for the command's messages (a line formatted into 1 KiB,
// as FFmpeg's own log formats its lines), the worker-thread cap, the interrupt
// check, and row bands: a picture of 256 rows or more is split into at most
// 4 bands, the split the band pool's six workers are sized for; a smaller
// one isn't worth the hand-over.
#include "media/av_common.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "media/band_pool.h"
#include "media/cores.h"
#include "media/media.h"

namespace velkaro {

namespace {
std::atomic<bool (*)()> g_interrupt_check{nullptr};
std::atomic<int> g_worker_threads{0};
std::atomic<int64_t> g_video_decoder_errors{0};

// The last error line the libraries logged on each thread, not yet given to
// a message.  The command words its own messages; a failed call's reason
// comes from here where the error code alone says little.
thread_local std::string t_last_error, t_before_last_error, t_first_error;

extern "C" void keep_error_lines(void *avcl, int level, const char *fmt, va_list vl) {
    if (level > AV_LOG_ERROR || fmt == nullptr) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, vl);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '.' ||
                             line.back() == ':'))
        line.pop_back();
    if (line.empty()) return;
    // Named by the part that logged it: "libx264: ...".
    const AVClass *cls = avcl != nullptr ? *static_cast<const AVClass *const *>(avcl) : nullptr;
    if (cls == avcodec_get_class()) {
        const auto *ctx = static_cast<const AVCodecContext *>(avcl);
        if (ctx->codec_type == AVMEDIA_TYPE_VIDEO && ctx->codec != nullptr && av_codec_is_decoder(ctx->codec))
            g_video_decoder_errors.fetch_add(1);
    }
    if (cls != nullptr && cls->item_name != nullptr) {
        const char *who = cls->item_name(avcl);
        if (who != nullptr && *who != '\0' && line.rfind(who, 0) != 0) line = std::string(who) + ": " + line;
    }
    if (line == t_last_error) return;
    if (t_first_error.empty()) t_first_error = line;
    t_before_last_error.swap(t_last_error);
    t_last_error = line;
}

// Codes whose own text tells the user nothing the log line doesn't tell
// better ("Generic error in an external library").
bool vague(int err) {
    return err == AVERROR_EXTERNAL || err == AVERROR(EINVAL) || err == AVERROR_EXPERIMENTAL ||
           err == AVERROR_PATCHWELCOME || err == AVERROR_BUG || err == AVERROR_BUG2 || err == AVERROR_UNKNOWN ||
           err == AVERROR(ENOSYS) || err == AVERROR(ERANGE) || err == AVERROR_INVALIDDATA ||
           err == AVERROR_OPTION_NOT_FOUND || err == AVERROR_ENCODER_NOT_FOUND || err == AVERROR(EDOM);
}

int on_interrupt(void *) {
    return media_detail::interrupted() ? 1 : 0;
}
}  // namespace

void set_media_interrupt_check(bool (*check)()) {
    g_interrupt_check.store(check);
}

void set_media_worker_threads(int n) {
    g_worker_threads.store(n > 0 ? n : 0);
    // The band workers, besides the thread that hands the bands out.
    set_band_workers(n > 0 ? n - 1 : -1);
}

namespace media_detail {

std::string av_message(int err) {
    std::string reason = take_library_error();
    if (!reason.empty() && vague(err)) return reason;
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

void quiet_library_logs() {
    // The command words its own messages; the libraries' notes would only
    // bury them.  Their error lines are kept for the messages instead.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(&keep_error_lines);
    });
}

void forget_library_error() {
    t_last_error.clear();
    t_before_last_error.clear();
    t_first_error.clear();
}

std::string take_library_error(bool with_previous) {
    std::string line;
    line.swap(t_last_error);
    std::string before;
    before.swap(t_before_last_error);
    std::string first;
    first.swap(t_first_error);
    // The first line of a failure says why, the last what failed; or
    // "Error setting option ..." says which, and the line before it why.
    const bool setting = line.find("Error setting option") != std::string::npos;
    if (!setting) before = with_previous && first != line ? first : std::string();
    if (!before.empty()) {
        const size_t colon = line.find(": ");
        const std::string who = colon == std::string::npos ? std::string() : line.substr(0, colon + 2);
        if (!who.empty() && before.rfind(who, 0) == 0) before = before.substr(who.size());
        line = line.substr(0, who.size()) + before + "; " + line.substr(who.size());
    }
    return line;
}

int64_t video_decoder_errors() { return g_video_decoder_errors.load(); }

AVCodecContext *open_stream_decoder(const AVStream *st) {
    const AVCodec *decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (decoder == nullptr) return nullptr;
    AVCodecContext *dec = avcodec_alloc_context3(decoder);
    if (dec == nullptr) return nullptr;
    const bool ready = avcodec_parameters_to_context(dec, st->codecpar) >= 0;
    dec->pkt_timebase = st->time_base;
    if (!ready || avcodec_open2(dec, decoder, nullptr) < 0) {
        avcodec_free_context(&dec);
        return nullptr;
    }
    return dec;
}

int decoder_threads() {
    return std::min(worker_threads(), kMostDecoderThreads);
}

int worker_threads() {
    const int cap = g_worker_threads.load();
    return cap > 0 ? cap : usable_cores();
}

bool interrupted() {
    bool (*check)() = g_interrupt_check.load();
    return check != nullptr && check();
}

void for_row_bands(int h, const std::function<void(int, int)> &fn) {
    // Small pictures are not worth the hand-over.
    run_in_bands(h, h >= 256 ? std::min(4, worker_threads()) : 1, fn);
}

AVIOInterruptCB interrupt_callback() {
    AVIOInterruptCB cb;
    cb.callback = &on_interrupt;
    cb.opaque = nullptr;
    return cb;
}

}  // namespace media_detail
}  // namespace velkaro
