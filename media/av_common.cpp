#include "media/av_common.h"

#include <atomic>

#include "media/band_pool.h"
#include "media/media.h"

namespace velkaro {

namespace {
std::atomic<bool (*)()> g_interrupt_check{nullptr};

int on_interrupt(void *) {
    return media_detail::interrupted() ? 1 : 0;
}
}  // namespace

void set_media_interrupt_check(bool (*check)()) {
    g_interrupt_check.store(check);
}

namespace media_detail {

std::string av_message(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

void quiet_library_logs() {
    // The command words its own messages; the libraries' notes would only
    // bury them.
    av_log_set_level(AV_LOG_FATAL);
}

bool interrupted() {
    bool (*check)() = g_interrupt_check.load();
    return check != nullptr && check();
}

void for_row_bands(int h, const std::function<void(int, int)> &fn) {
    // Small pictures are not worth the hand-over.
    run_in_bands(h, h >= 256 ? 4 : 1, fn);
}

AVIOInterruptCB interrupt_callback() {
    AVIOInterruptCB cb;
    cb.callback = &on_interrupt;
    cb.opaque = nullptr;
    return cb;
}

}  // namespace media_detail
}  // namespace velkaro
