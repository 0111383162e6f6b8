// Fuzzes the command's own reading of raw frames: the input's first line is
// the --size text, the rest the .yc48 file read with that size.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cmdline/options.h"
#include "host/limits.h"
#include "common/errors.h"
#include "io/raw_io.h"

namespace {

// One file serves the whole process: the first call creates it, and each input then overwrites it,
// so runs in one process must not overlap.
std::string scratch_file() {
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/velkaro-fuzz-XXXXXX.yc48";
        // The 5 is the length of ".yc48", which mkstemps leaves in place while it fills in the X's
        // before it.
        const int fd = mkstemps(name, 5);
        if (fd < 0) abort();
        close(fd);
        path = name;
        // Registered after `path` is constructed, so at exit this runs before the string is
        // destroyed.
        atexit([] { unlink(path.c_str()); });
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string all(reinterpret_cast<const char *>(data), size);
    const size_t nl = all.find('\n');
    const std::string size_text = all.substr(0, nl);
    // Without a newline, nl + 1 would wrap to 0 and make the size text the body too.
    const std::string body = nl == std::string::npos ? std::string() : all.substr(nl + 1);
    int w = 0, h = 0;
    try {
        velkaro::parse_size(size_text, &w, &h);
    } catch (const velkaro::UserError &) {
        return 0;
    }
    if (w <= 0 || h <= 0) abort();
    // The command refuses frames past the filter's limit before reading.
    if (w > FRAME_MAX_W || h > FRAME_MAX_H) return 0;

    const std::string path = scratch_file();
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (!body.empty() && fwrite(body.data(), 1, body.size(), f) != body.size()) abort();
    fclose(f);
    try {
        auto source = velkaro::open_raw_source(path, w, h);
        const int64_t count = source->info().frame_count;
        // Six bytes a pixel: at 4 x 2 a frame takes 48 bytes, so a 96-byte body must count 2, and
        // a 100-byte one must be refused with UserError.
        if (count < 0 || static_cast<unsigned long long>(count) * static_cast<unsigned long long>(w) * h * 6 !=
                             body.size())
            abort();
        velkaro::Frame frame;
        int64_t read = 0;
        while (source->read(frame)) {
            if (frame.w != w || frame.h != h) abort();
            ++read;
        }
        if (read != count) abort();
    } catch (const velkaro::UserError &) {
    }
    return 0;
}
