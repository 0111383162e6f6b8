// Clips whose sound is bursts of a tone at known times, with damaged or
// missing packets and a start before or after the picture, made through
// FFmpeg's libraries; and where the bursts start in a file's decoded sound.
#ifndef VELKARO_TESTS_MEDIA_AUDIO_CLIP_H
#define VELKARO_TESTS_MEDIA_AUDIO_CLIP_H

#include <string>
#include <vector>

namespace velkaro::testing {

struct AudioClipSpec {
    std::string format = "matroska";  // muxer
    std::string video_codec = "ffv1";
    std::string audio_codec = "flac";  // an encoder
    int fps = 25;
    int seconds = 8;                   // of picture and of sound
    // Each burst lasts 200 ms; times in ms from the first frame.
    std::vector<int> bursts_ms = {500, 1500, 2500, 3500, 4500, 5500, 6500, 7500};
    int audio_start_ms = 0;            // of the first sample (negative: before the first frame)
    // Packets starting in [damaged_from_ms, damaged_to_ms) hold junk.
    int damaged_from_ms = -1, damaged_to_ms = -1;
    int drop_every = 0;                // every n-th audio packet left out (a gap in the time stamps)
};

// Writes the clip; an empty string, or what went wrong.
std::string make_audio_clip(const std::string &path, const AudioClipSpec &spec);

struct HeardSound {
    std::string error;
    std::vector<double> starts;  // of each burst, seconds from the first frame
    double begin = 0;            // of the first sound decoded, seconds from the first frame
    double end = 0;              // of the last sound decoded (silence too), seconds from the first frame
};
// Decodes the first audio stream of `path`.
HeardSound hear(const std::string &path);

}  // namespace velkaro::testing

#endif
