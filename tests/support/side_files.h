// Side files for the tests, made on the spot: BMP masks (tests/support/bmp.h),
// sequence files, raw frames, and a scratch folder that goes away with the
// test.
#ifndef VELKARO_TESTS_SIDE_FILES_H
#define VELKARO_TESTS_SIDE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "editor/editor_host.h"
#include "tests/support/bmp.h"

namespace velkaro::testing {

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
