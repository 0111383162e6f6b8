// What the command asks of an output beyond its name.
#ifndef VELKARO_IO_OUTPUT_OPTIONS_H
#define VELKARO_IO_OUTPUT_OPTIONS_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velkaro {

struct OutputOptions {
    int crf = -1;              // the encoder's quality setting; -1: its default
    bool overwrite = false;    // replace existing files
    bool quiet = false;        // no notes on standard error
    int64_t first_number = 0;  // number in the name of a sequence's first picture
    // For a picture sequence: called with each picture's name and number
    // before the picture is staged, to refuse a name (it throws) that has
    // become one of the render's inputs.  Returns whether the name was
    // found free before the render began, so that a file there now has
    // appeared meanwhile.  Not set: no check, nothing known.
    std::function<bool(const std::string &name, int64_t number)> check_picture;

    std::string format;        // --format: the kind of output by its extension's name ("y4m"); empty: by name
    std::string vcodec;        // --vcodec: a video encoder of the libraries; empty: the container's own
    std::string preset;        // --preset
    std::string bitrate;       // --bitrate, as given ("2M", "800k"); empty: none
    std::string pix_fmt;       // --pix-fmt; empty: the nearest the encoder takes
    std::vector<std::pair<std::string, std::string>> encoder_options;  // --encoder-opt KEY=VALUE, in order
    std::string acodec;        // --acodec: an audio encoder of the libraries, or "copy"; empty: as the container takes
    int64_t audio_bit_rate = 0; // --abitrate, bits a second; 0: the encoder's default
    int sample_rate = 0;       // --sample-rate of converted audio; 0: the source's, where the encoder takes it
    int channels = 0;          // --channels of converted audio; 0: the source's, where the encoder takes them
    int threads = 0;           // --threads; 0: as many as the machine has
    bool no_audio = false;     // --no-audio
    bool no_subtitles = false; // --no-subtitles
    bool video_only = false;   // the video alone: no other stream, chapter or tag of the source (--chunk)
    std::vector<std::pair<std::string, std::string>> tags;  // the file's own tags, written as given (--chunk)
};

}  // namespace velkaro

#endif
