// Where the library's notes and warnings go (media/messages.h).
#include "media/messages.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace velkaro {

namespace {

// Holds the one listener and hands it each message that say() formats; the mutex guards the
// listener's replacement and copying.
std::mutex g_m;
MediaListener g_listener;

}  // namespace

void set_media_listener(MediaListener listener) {
    std::lock_guard<std::mutex> lock(g_m);
    g_listener = std::move(listener);
}

namespace media_detail {

void say(MediaSays kind, const char *format, ...) {
    // A copy is called after the lock is released, so a listener may itself call say() or
    // set_media_listener() without deadlock.
    MediaListener listener;
    {
        std::lock_guard<std::mutex> lock(g_m);
        listener = g_listener;
    }
    if (!listener) return;
    va_list args;
    va_start(args, format);
    // Measuring the length uses up `args`, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    listener(kind, std::string(text.data()));
}

}  // namespace media_detail

}  // namespace velkaro
