// The outputs of a render.
#ifndef VELKARO_CLI_OUTPUT_H
#define VELKARO_CLI_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>

#include "io/encode_settings.h"
#include "io/frame_io.h"

namespace velkaro {

// An output being written, by its name's extension; nothing appears under
// the name until finish().
class Output {
public:
    virtual ~Output() = default;
    virtual FrameSink &sink() = 0;
    virtual void finish() = 0;
};

using OutputSettings = EncodeSettings;

// Throws UserError for a name of no known kind, or an existing file without
// `overwrite`.
std::unique_ptr<Output> open_output(const std::string &name, const VideoInfo &info, FrameSource *source,
                                    const OutputSettings &settings);

bool file_exists(const std::string &path);

}  // namespace velkaro

#endif
