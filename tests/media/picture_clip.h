// Clips with the picture's own properties (pixel format, colour tags,
// sample aspect, field order, display rotation), made through FFmpeg's
// libraries, and what the tests read back: the stream's description and
// the decoded planes.
#ifndef VELKARO_TESTS_MEDIA_PICTURE_CLIP_H
#define VELKARO_TESTS_MEDIA_PICTURE_CLIP_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velkaro::testing {

struct PictureClip {
    std::string format = "matroska";
    std::string codec = "ffv1";
    std::string pix_fmt = "yuv420p";
    int w = 96, h = 64;
    int frames = 2;
    // The libraries' names ("bt709", "smpte170m", "tv", "pc"); empty: unspecified.
    std::string colorspace, primaries, transfer, range;
    std::string chroma_location;   // "left", "center", "topleft", ...; empty: unspecified
    int sar_num = 0, sar_den = 1;
    std::string field_order;       // "tt", "bb"; empty: progressive
    double rotation = 0;           // clockwise degrees in the display matrix; 0: none
    bool mirrored = false;         // the display matrix also mirrors left to right
    std::vector<std::pair<std::string, std::string>> codec_options;
    // Sample of plane p at (x, y) of frame n (in the format's own depth).
    std::function<int(int p, int x, int y, int n)> sample;
};

// Writes the clip; empty, or what went wrong.
std::string make_picture_clip(const std::string &path, const PictureClip &clip);

struct StreamFacts {
    std::string error;
    int w = 0, h = 0;
    std::string pix_fmt, colorspace, primaries, transfer, range, field_order, profile;
    std::string chroma_location;  // empty: unspecified
    int sar_num = 0, sar_den = 1;
    bool rotated = false;          // carries a display matrix
};
StreamFacts stream_facts(const std::string &path);

// One decoded frame's planes, every sample widened to 16 bits.
struct Planes {
    std::string error;
    std::string pix_fmt;
    int w = 0, h = 0;
    int colorspace = 2, range = 0;  // the frame's (AVColorSpace, AVColorRange)
    std::vector<std::vector<uint16_t>> plane;
    std::vector<int> plane_w, plane_h;
    int at(int p, int x, int y) const { return plane[p][static_cast<size_t>(y) * plane_w[p] + x]; }
};
Planes decode_planes(const std::string &path, int frame = 0);

// Frame `frame` of the file as packed RGB by the libraries' own conversion,
// honouring its matrix and range (colorspace and range override the file's
// when not negative).
std::vector<uint8_t> libraries_rgb(const std::string &path, int frame, int *w, int *h, int colorspace = -1,
                                   int range = -1);

// Runs the command under test (VELKARO_CLI) with `args`.
struct CommandRun {
    int exit_code = -1;
    std::string err;
};
CommandRun run_command(const std::vector<std::string> &args, const std::string &scratch_dir);

}  // namespace velkaro::testing

#endif
