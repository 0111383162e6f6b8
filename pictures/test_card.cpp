// The test card drawn: each quadrant a checkerboard of its colour and the
// same 20 % darker (a motion shows against it at once), twelve tiles across
// the shorter side, framed in white, with its number 1 to 4 in the middle
// (a 5 x 7 figure whose cells are 1/12 of the quadrant's height), white
// outlined in black; and the card as a source (its rate and length in
// test_card.h).
#include "pictures/test_card.h"

#include "pixels/convert.h"

namespace velkaro {

namespace {

// Figures 1 to 4, five columns by seven rows, top row first.
const char *const kFigures[4][7] = {
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"####.", "....#", "....#", ".###.", "....#", "....#", "####."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
};

struct Rgb {
    unsigned char r, g, b;
};

// Top left, top right, bottom right, bottom left: none of them the
// filter's default blue background.
const Rgb kQuadrant[4] = {{214, 62, 52}, {236, 184, 36}, {54, 164, 84}, {146, 78, 196}};

PIXEL_YC yc(Rgb c) {
    PIXEL p;
    p.r = c.r;
    p.g = c.g;
    p.b = c.b;
    return rgb_to_yc(p);
}

Rgb shade(Rgb c, int percent) {
    auto s = [percent](int v) { return static_cast<unsigned char>(v * percent / 100); };
    return {s(c.r), s(c.g), s(c.b)};
}

void fill(Frame &f, int x0, int y0, int x1, int y1, PIXEL_YC v) {
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < f.h; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < f.w; ++x) f.at(x, y) = v;
}

void figure(Frame &f, int digit, int cx, int cy, int cell, PIXEL_YC ink) {
    const int x0 = cx - 5 * cell / 2, y0 = cy - 7 * cell / 2;
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
            if (kFigures[digit][row][col] == '#')
                fill(f, x0 + col * cell, y0 + row * cell, x0 + (col + 1) * cell, y0 + (row + 1) * cell, ink);
}

class TestCard : public FrameSource {
public:
    TestCard() : card_(test_card_frame()) {
        info_.w = card_.w;
        info_.h = card_.h;
        info_.frame_count = static_cast<int64_t>(kTestCardFps) * kTestCardSeconds;
        info_.fps = {kTestCardFps, 1};
        info_.time_base = {1, kTestCardFps};
    }

    const VideoInfo &info() const override { return info_; }

    bool read(Frame &frame) override {
        if (next_ >= info_.frame_count) return false;
        frame = card_;
        time_ = next_++ - first_;
        return true;
    }

    bool skip() override {
        if (next_ >= info_.frame_count) return false;
        first_ = ++next_;
        return true;
    }

    int64_t time() const override { return time_; }

private:
    Frame card_;
    VideoInfo info_;
    int64_t next_ = 0;
    int64_t first_ = 0;
    int64_t time_ = 0;
};

}  // namespace

Frame test_card_frame(int w, int h) {
    Frame f(w, h);
    const int hw = w / 2, hh = h / 2;
    const int x0[4] = {0, hw, hw, 0}, y0[4] = {0, 0, hh, hh};
    const int x1[4] = {hw, w, w, hw}, y1[4] = {hh, hh, h, h};
    const int tile = (w < h ? w : h) / 12 > 0 ? (w < h ? w : h) / 12 : 1;
    for (int q = 0; q < 4; ++q) {
        const PIXEL_YC light = yc(kQuadrant[q]), dark = yc(shade(kQuadrant[q], 80));
        for (int y = y0[q]; y < y1[q]; ++y)
            for (int x = x0[q]; x < x1[q]; ++x)
                f.at(x, y) = ((x - x0[q]) / tile + (y - y0[q]) / tile) % 2 ? dark : light;
        // A white frame round each quadrant, its figure outlined in black.
        const int edge = tile / 8 > 0 ? tile / 8 : 1;
        const PIXEL_YC white = yc({255, 255, 255}), black = yc({0, 0, 0});
        fill(f, x0[q], y0[q], x1[q], y0[q] + edge, white);
        fill(f, x0[q], y1[q] - edge, x1[q], y1[q], white);
        fill(f, x0[q], y0[q], x0[q] + edge, y1[q], white);
        fill(f, x1[q] - edge, y0[q], x1[q], y1[q], white);
        const int cell = (y1[q] - y0[q]) / 12 > 0 ? (y1[q] - y0[q]) / 12 : 1;
        const int cx = (x0[q] + x1[q]) / 2, cy = (y0[q] + y1[q]) / 2;
        const int o = cell / 4 > 0 ? cell / 4 : 1;
        for (int dy = -o; dy <= o; dy += o)
            for (int dx = -o; dx <= o; dx += o) figure(f, q, cx + dx, cy + dy, cell, black);
        figure(f, q, cx, cy, cell, white);
    }
    return f;
}

std::unique_ptr<FrameSource> open_test_card() {
    return std::make_unique<TestCard>();
}

}  // namespace velkaro
