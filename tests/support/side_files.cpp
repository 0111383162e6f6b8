// The side files' helpers (side_files.h): scratch folders with a name of
// their own (process, time and counter; up to 100 tries), files written and
// read whole, raw .yc48 frames (16-bit little-endian values), and the
// command run with its output and status captured.
#include "tests/support/side_files.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#else
#include <process.h>
// The Windows runtime spells this call with a leading underscore; the macro lets the constructor
// use one name on both systems.
#define getpid _getpid
#endif

namespace velkaro::testing {

namespace fs = std::filesystem;

namespace {

// Shifts rather than copying memory, so the low byte comes first on any machine: 0x1234 is
// appended as 34 12.
void put16(std::string &s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}

}  // namespace

ScratchDir::ScratchDir() {
    // Shared by every ScratchDir of the process, so two made within the same clock tick still get
    // different names.
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() /
                     ("velkaro-inputs-" + std::to_string(static_cast<long>(getpid())) + "-" +
                      std::to_string(stamp) + "-" + std::to_string(counter++));
        // False means the folder was there already, and the next counter value is tried. `path_`
        // thus names a folder this object made itself, which matters because the destructor
        // deletes everything in it.
        if (fs::create_directory(p)) {
            path_ = p.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor; leftovers
    // are passed over silently.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string &name) const {
    return (fs::path(path_) / fs::u8path(name)).string();
}

std::string ScratchDir::write(const std::string &name, const std::string &bytes) const {
    const std::string p = file(name);
    std::ofstream f(fs::u8path(p), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well, since writing to an unopened stream also sets its error
    // state.
    if (!f) throw std::runtime_error("cannot write " + p);
    return p;
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> out;
    // The library leaves the order of directory entries unspecified, so a caller comparing lists
    // has to sort them first.
    for (const auto &e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream f(fs::u8path(path), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string raw_frames(const std::vector<Frame> &frames) {
    std::string s;
    for (const Frame &f : frames)
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                const PIXEL_YC &p = f.at(x, y);
                // The cast keeps the bit pattern of negative values: -1 is written as FF FF, which
                // parse_raw_frames turns back into -1.
                put16(s, static_cast<uint16_t>(p.y));
                put16(s, static_cast<uint16_t>(p.cb));
                put16(s, static_cast<uint16_t>(p.cr));
            }
    return s;
}

std::vector<Frame> parse_raw_frames(const std::string &bytes, int w, int h) {
    // Three 16-bit values a pixel. Both dimensions must be above zero, because the loop below
    // advances by this amount.
    const size_t frame_bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 6;
    std::vector<Frame> out;
    auto get = [&bytes](size_t at) {
        // Going through uint8_t stops a signed char from spreading its sign over the other byte.
        // FF FE becomes 0xFEFF, then -257 as a short.
        return static_cast<short>(static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                                        static_cast<uint8_t>(bytes[at + 1]) << 8));
    };
    // Trailing bytes that do not fill a whole frame are ignored, so the number of frames returned
    // is what shows a short output.
    for (size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
        Frame f(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t p = at + (static_cast<size_t>(y) * w + x) * 6;
                f.at(x, y) = PIXEL_YC{get(p), get(p + 2), get(p + 4)};
            }
        out.push_back(std::move(f));
    }
    return out;
}

CliRun run_cli(const std::vector<std::string> &args, const ScratchDir &dir) {
    const char *cli = std::getenv("VELKARO_CLI");
    if (cli == nullptr) throw std::runtime_error("VELKARO_CLI is not set");
    const std::string out = dir.file("cli.stdout"), err = dir.file("cli.stderr");
#ifndef _WIN32
    auto quote = [](const std::string &a) {
        std::string q = "'";
        // Nothing can be escaped inside a shell's single quotes, so each quote closes the string,
        // adds an escaped one and opens it again: a'b becomes 'a'\''b'.
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    std::string cmd = quote(cli);
#else
    // cmd.exe: double quotes (the tests' own arguments hold none), and the
    // whole line quoted once more.
    auto quote = [](const std::string &a) { return "\"" + a + "\""; };
    std::string cmd = "\"" + quote(cli);
#endif
    for (const std::string &a : args) cmd += " " + quote(a);
    cmd += " >" + quote(out) + " 2>" + quote(err);
#ifdef _WIN32
    cmd += "\"";
#endif
    CliRun r;
    const int status = std::system(cmd.c_str());
#ifndef _WIN32
    // On POSIX the result is a wait status, not the exit code itself; anything but a normal exit
    // is reported as -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    r.exit_code = status;
#endif
    r.out = read_file(out);
    r.err = read_file(err);
    std::error_code ec;
    // Both captures are removed once read, so that names() afterwards lists what the test and the
    // command left there.
    fs::remove(fs::path(out), ec);
    fs::remove(fs::path(err), ec);
    return r;
}

}  // namespace velkaro::testing
