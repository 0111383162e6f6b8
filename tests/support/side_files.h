// Side files for the tests, made on the spot: BMP masks, sequence files, raw
// frames, and a scratch folder that goes away with the test.
#ifndef VELKARO_TESTS_SIDE_FILES_H
#define VELKARO_TESTS_SIDE_FILES_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor_host.h"

namespace velkaro::testing {

using Bgr = std::array<uint8_t, 3>;  // blue, green, red
constexpr Bgr kDark{0, 0, 0};
constexpr Bgr kLight{255, 255, 255};

// A BMP file as the mask loader reads it.  Header fields are written as
// given, so that broken files are as easy to make as good ones.
struct Bmp {
    std::string magic = "BM";
    uint32_t pixel_offset = 54;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bits = 24;
    uint32_t compression = 0;
    std::vector<uint8_t> pixels;  // as stored: bottom row first

    std::string header() const;  // the 54 bytes of the headers alone
    std::string bytes() const;   // headers, zeros up to the pixel offset, pixels
};

// A 24-bit mask of w x h whose upright pixel (x, y) is colour(x, y).
Bmp mask_bmp(int w, int h, const std::function<Bgr(int x, int y)> &colour);

// A folder of its own under the system's temporary folder, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const;
    // Writes `bytes` to `name` in this folder; returns its path.
    std::string write(const std::string &name, const std::string &bytes) const;
    std::vector<std::string> names() const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);

// Raw .yc48 bytes of frames, and back.
std::string raw_frames(const std::vector<Frame> &frames);
std::vector<Frame> parse_raw_frames(const std::string &bytes, int w, int h);

// Runs the velkaro command (VELKARO_CLI) with `args`, each quoted.
struct CliRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};
CliRun run_cli(const std::vector<std::string> &args, const ScratchDir &dir);

}  // namespace velkaro::testing

#endif
