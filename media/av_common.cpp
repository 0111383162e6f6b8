#include "media/av_common.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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
    // Small pictures are not worth the threads.
    const int bands = h >= 256 ? static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency()))) : 1;
    const int step = ((h + bands - 1) / bands + 1) & ~1;
    std::vector<std::thread> threads;
    for (int b = step; b < h; b += step) threads.emplace_back(fn, b, std::min(h, b + step));
    fn(0, std::min(h, step));
    for (std::thread &t : threads) t.join();
}

AVIOInterruptCB interrupt_callback() {
    AVIOInterruptCB cb;
    cb.callback = &on_interrupt;
    cb.opaque = nullptr;
    return cb;
}

}  // namespace media_detail
}  // namespace velkaro
