// Short clips made through FFmpeg's libraries for the tests, and what the
// tests read back from the command's outputs.
#ifndef VELKARO_TESTS_MEDIA_CLIP_H
#define VELKARO_TESTS_MEDIA_CLIP_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velkaro::testing {

struct ClipSpec {
    std::string format;         // muxer: matroska, mp4, image2 ...
    std::string video_codec;    // ffv1, libx264, png ...
    std::string pix_fmt = "yuv420p";
    int w = 96, h = 64;
    int fps = 25;
    int frames = 30;
    bool audio = false;         // a 48 kHz AAC tone
    // Sample value of plane p at (x, y) of frame n; default a moving pattern.
    std::function<int(int p, int x, int y, int n)> sample;
};

// Writes the clip; an empty string, or what went wrong.
std::string make_clip(const std::string &path, const ClipSpec &clip);

struct Probe {
    std::string error;
    int w = 0, h = 0;
    int fps_num = 0, fps_den = 1;
    int video_frames = 0;       // video packets
    bool audio = false;
    double audio_seconds = 0;   // sum of the audio packets' durations
    double first_video_time = 0;
};
Probe probe(const std::string &path);

// The decoded frames of a file as packed RGB (for pictures and gifs).
std::vector<std::vector<uint8_t>> decode_rgb(const std::string &path, int *w, int *h);

}  // namespace velkaro::testing

#endif
