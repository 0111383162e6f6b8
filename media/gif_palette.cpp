// The gif preview's palette: each frame's colours counted in 32,768 bins
// (5 bits a channel: fine enough for 256 colours, small enough to sweep
// every frame), the palette made by median cut (the box of the widest
// spread split until there are 256), a bin's nearest colour looked up once
// and kept, and the palette kept until a frame strays from it (a mean error
// of more than 6 levels a channel, or one pixel in 200 off by more than 32).
#include "media/gif_palette.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace velkaro::media_detail {

namespace {

struct Entry {
    int bin;
    uint32_t n;
    int r, g, b;  // mean colour of the bin
};

int channel(const Entry &e, int c) { return c == 0 ? e.r : c == 1 ? e.g : e.b; }

}  // namespace

GifPalette::GifPalette()
    : hist_(32768), sum_r_(32768), sum_g_(32768), sum_b_(32768), lut_(32768, -1) {
    std::memset(colours_, 0, sizeof colours_);
}

uint8_t GifPalette::nearest(int bin) {
    int16_t &slot = lut_[static_cast<size_t>(bin)];
    if (slot >= 0) return static_cast<uint8_t>(slot);
    const int r = ((bin >> 10) & 31) << 3 | 4, g = ((bin >> 5) & 31) << 3 | 4, b = (bin & 31) << 3 | 4;
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < count_; ++i) {
        const int dr = static_cast<int>((colours_[i] >> 16) & 255) - r;
        const int dg = static_cast<int>((colours_[i] >> 8) & 255) - g;
        const int db = static_cast<int>(colours_[i] & 255) - b;
        const int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    slot = static_cast<int16_t>(best);
    return static_cast<uint8_t>(best);
}

// Median cut over this frame's bins, weighted by their pixels.
void GifPalette::rebuild() {
    std::vector<Entry> entries;
    entries.reserve(used_.size());
    for (int bin : used_) {
        const uint32_t n = hist_[static_cast<size_t>(bin)];
        entries.push_back({bin, n, static_cast<int>(sum_r_[static_cast<size_t>(bin)] / n),
                           static_cast<int>(sum_g_[static_cast<size_t>(bin)] / n),
                           static_cast<int>(sum_b_[static_cast<size_t>(bin)] / n)});
    }
    struct Box {
        size_t begin, end;
    };
    std::vector<Box> boxes = {{0, entries.size()}};
    while (boxes.size() < 256) {
        // Split the box with the widest spread of colour among those of more
        // than one bin.
        int pick = -1, pick_channel = 0, pick_spread = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2) continue;
            for (int c = 0; c < 3; ++c) {
                int lo = 255, hi = 0;
                for (size_t k = boxes[i].begin; k < boxes[i].end; ++k) {
                    lo = std::min(lo, channel(entries[k], c));
                    hi = std::max(hi, channel(entries[k], c));
                }
                if (hi - lo > pick_spread) {
                    pick_spread = hi - lo;
                    pick = static_cast<int>(i);
                    pick_channel = c;
                }
            }
        }
        if (pick < 0) break;
        Box box = boxes[static_cast<size_t>(pick)];
        auto first = entries.begin() + static_cast<ptrdiff_t>(box.begin);
        auto last = entries.begin() + static_cast<ptrdiff_t>(box.end);
        std::sort(first, last, [c = pick_channel](const Entry &a, const Entry &b) {
            return channel(a, c) != channel(b, c) ? channel(a, c) < channel(b, c) : a.bin < b.bin;
        });
        uint64_t total = 0, half = 0;
        for (auto it = first; it != last; ++it) total += it->n;
        size_t mid = box.begin;
        for (auto it = first; it != last - 1; ++it) {
            half += it->n;
            ++mid;
            if (half * 2 >= total) break;
        }
        boxes[static_cast<size_t>(pick)] = {box.begin, mid};
        boxes.push_back({mid, box.end});
    }
    count_ = 0;
    for (const Box &box : boxes) {
        uint64_t n = 0, r = 0, g = 0, b = 0;
        for (size_t k = box.begin; k < box.end; ++k) {
            const size_t bin = static_cast<size_t>(entries[k].bin);
            n += hist_[bin];
            r += sum_r_[bin];
            g += sum_g_[bin];
            b += sum_b_[bin];
        }
        if (n == 0) continue;
        colours_[count_++] = 0xFF000000u | static_cast<uint32_t>((r + n / 2) / n) << 16 |
                             static_cast<uint32_t>((g + n / 2) / n) << 8 | static_cast<uint32_t>((b + n / 2) / n);
    }
    for (int i = count_; i < 256; ++i) colours_[i] = 0xFF000000u;
    std::fill(lut_.begin(), lut_.end(), static_cast<int16_t>(-1));
}

void GifPalette::map(const uint8_t *rgb, int rgb_stride, int w, int h, uint8_t *out, int out_stride) {
    for (int bin : used_) {
        hist_[static_cast<size_t>(bin)] = 0;
        sum_r_[static_cast<size_t>(bin)] = sum_g_[static_cast<size_t>(bin)] = sum_b_[static_cast<size_t>(bin)] = 0;
    }
    used_.clear();
    for (int y = 0; y < h; ++y) {
        const uint8_t *p = rgb + static_cast<ptrdiff_t>(y) * rgb_stride;
        for (int x = 0; x < w; ++x, p += 3) {
            const size_t bin = static_cast<size_t>(bin_of(p));
            if (hist_[bin]++ == 0) used_.push_back(static_cast<int>(bin));
            sum_r_[bin] += p[0];
            sum_g_[bin] += p[1];
            sum_b_[bin] += p[2];
        }
    }
    // Keep the palette while it still fits: a steady palette keeps the
    // file small.  Renew it when the frame's colours stray (a mean error
    // of more than about 6 levels, or one pixel in 200 far off).
    bool renew = count_ == 0;
    if (!renew) {
        uint64_t err = 0, far = 0, n = 0;
        for (int bin : used_) {
            const uint32_t c = colours_[nearest(bin)];
            const size_t b = static_cast<size_t>(bin);
            const uint32_t k = hist_[b];
            const int dr = static_cast<int>((c >> 16) & 255) - static_cast<int>(sum_r_[b] / k);
            const int dg = static_cast<int>((c >> 8) & 255) - static_cast<int>(sum_g_[b] / k);
            const int db = static_cast<int>(c & 255) - static_cast<int>(sum_b_[b] / k);
            const uint64_t d = static_cast<uint64_t>(dr * dr + dg * dg + db * db);
            err += d * k;
            if (d > 32 * 32) far += k;
            n += k;
        }
        renew = err > n * 3 * 36 || far * 200 > n;
    }
    if (renew) rebuild();
    for (int y = 0; y < h; ++y) {
        const uint8_t *p = rgb + static_cast<ptrdiff_t>(y) * rgb_stride;
        uint8_t *o = out + static_cast<ptrdiff_t>(y) * out_stride;
        for (int x = 0; x < w; ++x, p += 3) o[x] = nearest(bin_of(p));
    }
}

}  // namespace velkaro::media_detail
