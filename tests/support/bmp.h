// BMP files made on the spot, for the tests and the benchmarks alike: any
// header field as given (broken files as easily as good ones), and 24-bit
// masks drawn by a colour function.  Header-only, so that the benchmarks
// need no test library.
#ifndef VELKARO_TESTS_BMP_H
#define VELKARO_TESTS_BMP_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velkaro::testing {

using Bgr = std::array<uint8_t, 3>;  // blue, green, red
constexpr Bgr kDark{0, 0, 0};
constexpr Bgr kLight{255, 255, 255};

// A BMP file as the mask loader reads it.  Header fields are written as
// given, so that broken files are as easy to make as good ones.
struct Bmp {
    std::string magic = "BM";
    uint32_t pixel_offset = 54;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bits = 24;
    uint32_t compression = 0;
    std::vector<uint8_t> pixels;  // as stored: bottom row first

    // The 54 bytes of the headers alone.
    std::string header() const {
        auto put = [](std::string &s, uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
        };
        std::string s = magic.substr(0, 2);
        s.resize(2, '\0');
        put(s, static_cast<uint32_t>(pixel_offset + pixels.size()), 4);  // file size
        put(s, 0, 4);                                                     // reserved
        put(s, pixel_offset, 4);
        put(s, 40, 4);  // header size
        put(s, static_cast<uint32_t>(width), 4);
        put(s, static_cast<uint32_t>(height), 4);
        put(s, 1, 2);  // planes
        put(s, bits, 2);
        put(s, compression, 4);
        put(s, static_cast<uint32_t>(pixels.size()), 4);
        put(s, 2835, 4);  // 72 dots an inch, as picture editors write
        put(s, 2835, 4);
        put(s, 0, 4);  // colours in the palette: none
        put(s, 0, 4);
        return s;
    }

    // Headers, zeros up to the pixel offset, pixels.
    std::string bytes() const {
        std::string s = header();
        if (pixel_offset > s.size()) s.resize(pixel_offset, '\0');
        s.append(reinterpret_cast<const char *>(pixels.data()), pixels.size());
        return s;
    }
};

// A 24-bit mask of w x h whose upright pixel (x, y) is colour(x, y).
inline Bmp mask_bmp(int w, int h, const std::function<Bgr(int x, int y)> &colour) {
    Bmp b;
    b.width = w;
    b.height = h;
    for (int row = h - 1; row >= 0; --row) {
        for (int x = 0; x < w; ++x) {
            const Bgr c = colour(x, row);
            b.pixels.insert(b.pixels.end(), c.begin(), c.end());
        }
    }
    return b;
}

}  // namespace velkaro::testing

#endif
