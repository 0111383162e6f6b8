// Short clips made through FFmpeg's libraries for the tests, and what the
// tests read back from the command's outputs.
#ifndef VELKARO_TESTS_MEDIA_CLIP_H
#define VELKARO_TESTS_MEDIA_CLIP_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct AVPacket;

namespace velkaro::testing {

// A video packet as a test may change it.
struct AVPacketRef {
    int64_t *pts, *dts;
    int *flags;
    uint8_t *data;
    int *size;  // may be made smaller: the packet cut short
    int tb_num, tb_den;  // the stream's time base
};

// The other streams a clip may carry.
struct AudioTrack {
    std::string codec = "aac";  // an encoder: aac, flac, libopus, ...
    std::string language, title;
    bool is_default = false;
    int channels = 1;
    int frequency = 440;        // of its tone
};
struct SubtitleTrack {
    bool bitmap = false;        // dvd_subtitle pictures; else SubRip text
    std::string language, title;
    bool is_default = false;
};
struct Attachment {
    std::string filename, mimetype, data;
};
struct ChapterSpec {
    int64_t start_ms = 0, end_ms = 0;
    std::string title;
};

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
    // More streams, after `audio`'s, in this order: audio, subtitles (a
    // line every 10 frames, shown for 4), attachments.
    std::vector<AudioTrack> audio_tracks;
    std::vector<SubtitleTrack> subtitles;
    std::vector<Attachment> attachments;
    std::vector<ChapterSpec> chapters;
    std::vector<std::pair<std::string, std::string>> tags;  // the file's
    // The frames' time stamps in milliseconds, where they are not n / fps
    // (a variable frame rate).
    std::vector<int64_t> times_ms;
    // Closed captions: the A53 cc_data bytes (triplets) that frame n
    // carries as side data, for the encoder to write into the video ("":
    // none on that frame).
    std::function<std::string(int n)> captions;
    // HDR metadata on the video stream: a mastering display and content
    // light levels (kHdrMaxLuminance, kHdrMaxCll below).
    bool hdr = false;
    // Options of the video encoder's own ("x265-params", ...).
    std::vector<std::pair<std::string, std::string>> video_options;
    // Options of the muxer's own ("movflags", ...).
    std::vector<std::pair<std::string, std::string>> muxer_options;
    // Frames from one key frame to the next (the encoder's GOP).
    int gop = 10;
    // Called on the n-th video packet (in the order written, the packet's
    // times in the stream's time base) before it is written: a test's
    // damage to the container's flags or times.
    std::function<void(AVPacketRef pkt, int n)> video_packet;
    // Seconds of audio for `audio` and `audio_tracks`, where it is not the
    // video's length.
    double audio_seconds = 0;
};
constexpr int kHdrMaxLuminance = 1000;  // cd/m2, of the mastering display
constexpr int kHdrMaxCll = 800, kHdrMaxFall = 200;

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

// Every stream of a file, its chapters and tags.
struct StreamProbe {
    std::string type;           // audio, subtitle, attachment, video, data
    std::string codec;
    std::string language, title, filename;
    bool is_default = false;
    bool cover = false;         // a cover picture (an attached picture)
    int packets = 0;
    double first_time = 0;      // of its first packet, seconds
    double seconds = 0;         // from its first packet's start to its last's end
    int64_t bytes = 0;          // of all its packets
    int sample_rate = 0, channels = 0;  // of an audio stream
};
struct FileProbe {
    std::string error;
    std::vector<StreamProbe> streams;
    std::vector<ChapterSpec> chapters;
    std::map<std::string, std::string> tags;
};
FileProbe probe_streams(const std::string &path);

// The side data of `type` (an AVFrameSideDataType) of each decoded video
// frame of a file, in the order shown ("" for a frame without).
std::vector<std::string> frame_side_data(const std::string &path, int type);
// The HDR metadata of a file's video stream: 0 where it has none.
struct HdrProbe {
    std::string error;
    int max_luminance = 0;  // cd/m2
    int max_cll = 0, max_fall = 0;
};
HdrProbe probe_hdr(const std::string &path);

// A small JPEG picture's bytes.
std::string jpeg_picture(int w, int h);

// The decoded frames of a file as packed RGB (for pictures and gifs).
std::vector<std::vector<uint8_t>> decode_rgb(const std::string &path, int *w, int *h);

}  // namespace velkaro::testing

#endif
