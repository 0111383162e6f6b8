// Raw .yc48 frames in and out: editor pixels as they lie in memory on a
// little-endian machine, 6 bytes a pixel (y, cb, cr as 16-bit values), rows
// without padding, frames one after the other; a whole frame a read or a
// write, straight from or into the frame's pixels where the layouts agree.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "io/raw_io.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif


namespace velkaro {

namespace {

constexpr size_t kBytesPerPixel = 6;

std::string system_error(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

void put_le16(unsigned char *p, short v) {
    const auto u = static_cast<unsigned short>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

short get_le16(const unsigned char *p) {
    return static_cast<short>(static_cast<unsigned short>(p[0] | (p[1] << 8)));
}

// The file holds editor pixels as they lie in memory on a little-endian
// machine (three 16-bit values, no padding).
constexpr bool kHostIsFileOrder =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    sizeof(PIXEL_YC) == kBytesPerPixel;
#else
    false;
#endif

void unpack_row(const unsigned char *in, PIXEL_YC *out, int w) {
    if (kHostIsFileOrder) {
        std::memcpy(out, in, static_cast<size_t>(w) * kBytesPerPixel);
        return;
    }
    for (int x = 0; x < w; ++x) {
        const unsigned char *p = in + static_cast<size_t>(x) * kBytesPerPixel;
        out[x].y = get_le16(p);
        out[x].cb = get_le16(p + 2);
        out[x].cr = get_le16(p + 4);
    }
}

void pack_row(const PIXEL_YC *in, unsigned char *out, int w) {
    if (kHostIsFileOrder) {
        std::memcpy(out, in, static_cast<size_t>(w) * kBytesPerPixel);
        return;
    }
    for (int x = 0; x < w; ++x) {
        unsigned char *p = out + static_cast<size_t>(x) * kBytesPerPixel;
        put_le16(p, in[x].y);
        put_le16(p + 2, in[x].cb);
        put_le16(p + 4, in[x].cr);
    }
}

class RawSource : public FrameSource {
public:
    RawSource(const std::string &path, int w, int h) : path_(path) {
        info_.w = w;
        info_.h = h;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw UserError(system_error("cannot read", path));
        if (!S_ISREG(st.st_mode)) throw UserError("cannot read " + path + ": not a regular file");
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) throw UserError(system_error("cannot read", path));
        // Whole frames only: one read each, without stdio's buffer between.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        frame_bytes_ = static_cast<size_t>(w) * static_cast<size_t>(h) * kBytesPerPixel;
        const auto size = static_cast<unsigned long long>(st.st_size);
        if (size % frame_bytes_ != 0) {
            std::fclose(file_);
            file_ = nullptr;
            throw UserError(path + " holds " + std::to_string(size) + " bytes, not a whole number of " +
                            std::to_string(w) + "x" + std::to_string(h) + " frames (" +
                            std::to_string(frame_bytes_) + " bytes each)");
        }
        info_.frame_count = static_cast<int64_t>(size / frame_bytes_);
    }
    ~RawSource() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    const VideoInfo &info() const override { return info_; }

    bool read(Frame &frame) override {
        if (frame.w != info_.w || frame.h != info_.h) frame = Frame(info_.w, info_.h);
        // One read a frame, straight into the frame's own pixels where the
        // file's layout is the memory's.
        const bool straight = kHostIsFileOrder && frame.pitch == info_.w;
        if (!straight) buf_.resize(frame_bytes_);
        unsigned char *dst = straight ? reinterpret_cast<unsigned char *>(frame.pixels.data()) : buf_.data();
        const size_t got = std::fread(dst, 1, frame_bytes_, file_);
        if (got == 0 && std::feof(file_)) return false;
        if (got != frame_bytes_) {
            if (std::ferror(file_)) throw UserError(system_error("cannot read", path_));
            throw UserError(path_ + " ended inside a frame");
        }
        if (!straight) {
            const size_t row_bytes = static_cast<size_t>(info_.w) * kBytesPerPixel;
            for (int y = 0; y < info_.h; ++y) unpack_row(buf_.data() + y * row_bytes, &frame.at(0, y), info_.w);
        }
        return true;
    }

private:
    std::string path_;
    VideoInfo info_;
    std::FILE *file_ = nullptr;
    size_t frame_bytes_ = 0;
    std::vector<unsigned char> buf_;  // a whole frame, when it can't be read in place
};

class RawSink : public FrameSink {
public:
    // "-": standard output.
    RawSink(const std::string &path, int w, int h, const std::string &shown)
        : path_(path == "-" ? "standard output" : shown.empty() ? path : shown), w_(w), h_(h) {
        file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
#ifdef _WIN32
        if (file_ == stdout) _setmode(_fileno(stdout), _O_BINARY);  // no \r before each \n
#endif
        if (file_ == nullptr) throw UserError(system_error("cannot write", path_));
        // Whole frames only: one write each, without stdio's buffer between.
        if (file_ != stdout) std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~RawSink() override {
        if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    }

    void write(const Frame &frame, int64_t) override {
        const size_t row_bytes = static_cast<size_t>(w_) * kBytesPerPixel;
        const size_t frame_bytes = row_bytes * static_cast<size_t>(h_);
        const unsigned char *src;
        if (kHostIsFileOrder && frame.pitch == w_) {
            src = reinterpret_cast<const unsigned char *>(frame.pixels.data());
        } else {
            buf_.resize(frame_bytes);
            for (int y = 0; y < h_; ++y) pack_row(&frame.at(0, y), buf_.data() + y * row_bytes, w_);
            src = buf_.data();
        }
        if (std::fwrite(src, 1, frame_bytes, file_) != frame_bytes)
            throw UserError(system_error("cannot write", path_));
    }

    void finish() override {
        const int rc = file_ == stdout ? std::fflush(file_) : std::fclose(file_);
        file_ = nullptr;
        if (rc != 0) throw UserError(system_error("cannot write", path_));
    }

private:
    std::string path_;
    int w_, h_;
    std::FILE *file_ = nullptr;
    std::vector<unsigned char> buf_;  // a whole frame, when it can't be written in place
};

}  // namespace

std::unique_ptr<FrameSource> open_raw_source(const std::string &path, int w, int h) {
    return std::make_unique<RawSource>(path, w, h);
}

std::unique_ptr<FrameSink> create_raw_sink(const std::string &path, int w, int h, const std::string &shown) {
    return std::make_unique<RawSink>(path, w, h, shown);
}

bool FrameSource::skip() {
    Frame scratch;
    return read(scratch);
}

bool has_extension(const std::string &path, const char *ext) {
    const size_t n = std::strlen(ext);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = path[path.size() - n + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != ext[i]) return false;
    }
    return true;
}

}  // namespace velkaro
