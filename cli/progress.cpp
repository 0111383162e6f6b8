#include "cli/progress.h"

#include <cstdio>

namespace velkaro {

void Progress::update(int64_t done) {
    if (!shown_) return;
    const auto now = Clock::now();
    if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - begin_).count();
    const double fps = secs > 0 ? done / secs : 0.0;
    char line[160];
    if (total_ > 0) {
        const double left = fps > 0 ? (total_ - done) / fps : 0.0;
        const long l = static_cast<long>(left + 0.5);
        std::snprintf(line, sizeof line, "\r%s%lld/%lld frames, %.1f fps, %ld:%02ld left   ", label_.c_str(),
                      static_cast<long long>(done), static_cast<long long>(total_), fps, l / 60, l % 60);
    } else {
        std::snprintf(line, sizeof line, "\r%s%lld frames, %.1f fps   ", label_.c_str(),
                      static_cast<long long>(done), fps);
    }
    std::fputs(line, stderr);
    printed_ = true;
}

void Progress::end() {
    if (printed_) std::fputs("\n", stderr);
    printed_ = false;
}

}  // namespace velkaro
