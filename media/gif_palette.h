// Colours of a gif preview: a palette of at most 256 colours that follows
// the picture (made anew when a frame's colours stray from it), and the
// mapping of RGB rows onto it.  Fast enough to keep pace with the filter.
#ifndef VELKARO_MEDIA_GIF_PALETTE_H
#define VELKARO_MEDIA_GIF_PALETTE_H

#include <cstdint>
#include <vector>

namespace velkaro::media_detail {

class GifPalette {
public:
    GifPalette();
    // Takes the frame (packed red, green, blue rows), renews the palette when
    // needed and writes one palette index a pixel.
    void map(const uint8_t *rgb, int rgb_stride, int w, int h, uint8_t *out, int out_stride);
    // 256 entries of 0xAARRGGBB, as a pal8 frame holds them.
    const uint32_t *colours() const { return colours_; }

private:
    static int bin_of(const uint8_t *p) { return (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3); }
    uint8_t nearest(int bin);
    void rebuild();

    uint32_t colours_[256];
    int count_ = 0;
    std::vector<uint32_t> hist_;               // pixels a 5-5-5 bin
    std::vector<uint64_t> sum_r_, sum_g_, sum_b_;
    std::vector<int16_t> lut_;                 // bin -> index, -1 not yet known
    std::vector<int> used_;                    // bins with pixels this frame
};

}  // namespace velkaro::media_detail

#endif
