// Raw frames of editor pixels (.yc48).
#ifndef VELKARO_IO_RAW_IO_H
#define VELKARO_IO_RAW_IO_H

#include <memory>
#include <string>

#include "io/frame_io.h"

namespace velkaro {

// Raw frames of editor pixels: w x h pixels of three little-endian
// 16-bit values y, cb, cr, no padding, no header.
std::unique_ptr<FrameSource> open_raw_source(const std::string &path, int w, int h);
// `shown` names the output in messages when `path` is its temporary.
std::unique_ptr<FrameSink> create_raw_sink(const std::string &path, int w, int h, const std::string &shown = "");

}  // namespace velkaro

#endif
