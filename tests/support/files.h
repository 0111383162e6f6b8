// Files in the tests: a file's bytes, whether a path exists, and frames
// written as raw .yc48 (little-endian y, cb, cr) byte by byte, apart from
// the command's own writer.
#ifndef VELKARO_TESTS_FILES_H
#define VELKARO_TESTS_FILES_H

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor_host.h"

namespace velkaro::testing {

inline std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline void write_yc48(const std::string &file, const std::vector<Frame> &frames) {
    std::ofstream f(file, std::ios::binary);
    for (const Frame &fr : frames)
        for (int y = 0; y < fr.h; ++y)
            for (int x = 0; x < fr.w; ++x) {
                const PIXEL_YC &p = fr.at(x, y);
                for (short v : {p.y, p.cb, p.cr}) {
                    const auto u = static_cast<unsigned short>(v);
                    f.put(static_cast<char>(u & 0xff));
                    f.put(static_cast<char>(u >> 8));
                }
            }
}

}  // namespace velkaro::testing

#endif
