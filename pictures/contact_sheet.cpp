// The pieces of a contact sheet: which frames, where they go, the labels'
// figures, shrinking a frame and putting the sheet together.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pictures/contact_sheet.h"
#include "pixels/convert.h"

namespace velkaro {

// Builds a picture of numbered, labelled thumbnails from full-size frames. Frame numbers are
// spread over one turn, a layout is computed from the frame size and the label size, and the sheet
// is then painted from that layout: background first, then for each cell the shrunk frame and its
// label lines. Labels are drawn as small bitmap glyphs scaled up to square blocks. The layout must
// come from the same count, frame size and label extent as the data handed to the painter, since
// positions are taken from it alone.
const char *const kSheetFigures[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"},  // 0
    {".#.", "##.", ".#.", ".#.", "###"},  // 1
    {"###", "..#", "###", "#..", "###"},  // 2
    {"###", "..#", ".##", "..#", "###"},  // 3
    {"#.#", "#.#", "###", "..#", "..#"},  // 4
    {"###", "#..", "###", "..#", "###"},  // 5
    {"###", "#..", "###", "#.#", "###"},  // 6
    {"###", "..#", ".#.", ".#.", ".#."},  // 7
    {"###", "#.#", "###", "#.#", "###"},  // 8
    {"###", "#.#", "###", "..#", "###"},  // 9
};

namespace {

// The small letters of the settings' names (speed, radius, cut, bg, ccw,
// circle, fixed90, blend, ring, swing, strong).
struct Letter {
    char c;
    // Top row first; '#' marks an inked font pixel and any other character leaves the background
    // showing.
    const char *rows[5];
};
// Searched in order by sheet_figure. A label using a letter without an entry, such as 'm', makes
// draw_text throw, so a new setting name may need new glyphs here.
const Letter kLetters[] = {
    {'a', {"...", ".##", "#.#", "#.#", ".##"}}, {'b', {"#..", "##.", "#.#", "#.#", "##."}},
    {'c', {"...", ".##", "#..", "#..", ".##"}}, {'d', {"..#", ".##", "#.#", "#.#", ".##"}},
    {'e', {"...", ".#.", "###", "#..", ".##"}}, {'f', {".##", "#..", "##.", "#..", "#.."}},
    {'g', {"...", ".##", "#.#", ".##", "##."}}, {'i', {".#.", "...", ".#.", ".#.", ".#."}},
    {'l', {"#..", "#..", "#..", "#..", ".##"}}, {'n', {"...", "##.", "#.#", "#.#", "#.#"}},
    {'o', {"...", ".#.", "#.#", "#.#", ".#."}}, {'p', {"...", "##.", "#.#", "##.", "#.."}},
    {'r', {"...", "#.#", "##.", "#..", "#.."}}, {'s', {"...", ".##", ".#.", "..#", "##."}},
    {'t', {".#.", "###", ".#.", ".#.", "..#"}}, {'u', {"...", "#.#", "#.#", "#.#", ".##"}},
    {'w', {"...", "#.#", "#.#", "###", "#.#"}}, {'x', {"...", "#.#", ".#.", ".#.", "#.#"}},
    {' ', {"...", "...", "...", "...", "..."}},
};

// One turn is 36000 / speed frames.
constexpr int64_t kTurnHundredths = 36000;

PIXEL_YC from_rgb(unsigned char r, unsigned char g, unsigned char b) {
    PIXEL p;
    p.r = r;
    p.g = g;
    p.b = b;
    return rgb_to_yc(p);
}

// Zero counts as one digit, matching its printed label; the caller has already refused negative
// numbers.
int digits_of(int n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// Clips to the frame: the loops stop at the right and bottom edges, and the inner test skips
// pixels left of or above it.
void fill(Frame &f, int x0, int y0, int w, int h, PIXEL_YC v) {
    for (int y = y0; y < y0 + h && y < f.h; ++y)
        for (int x = x0; x < x0 + w && x < f.w; ++x)
            if (x >= 0 && y >= 0) f.at(x, y) = v;
}

// Each font pixel becomes a scale x scale block. Only the frame's edge clips the text, so a label
// longer than the layout allowed for would run into the next cell.
void draw_text(Frame &f, int x, int y, const std::string &text, int scale, PIXEL_YC ink) {
    for (size_t k = 0; k < text.size(); ++k) {
        const char *const *glyph = sheet_figure(text[k]);
        if (glyph == nullptr) throw std::invalid_argument(std::string("no figure for '") + text[k] + "' on a sheet");
        const int gx = x + static_cast<int>(k) * kSheetFigureAdvance * scale;
        for (int row = 0; row < kSheetFigureHeight; ++row)
            for (int col = 0; col < kSheetFigureWidth; ++col)
                if (glyph[row][col] == '#') fill(f, gx + col * scale, y + row * scale, scale, scale, ink);
    }
}

}  // namespace

// The returned rows live in static tables, so callers may keep the pointer and never free it.
const char *const *sheet_figure(char c) {
    if (c >= '0' && c <= '9') return kSheetFigures[c - '0'];
    for (const Letter &l : kLetters)
        if (l.c == c) return l.rows;
    return nullptr;
}

std::vector<int> sheet_frame_numbers(int count, int speed) {
    if (count < 1 || speed < 1) throw std::invalid_argument("a sheet needs a count and a speed of at least 1");
    std::vector<int> out;
    const int64_t den = static_cast<int64_t>(speed) * count;
    for (int i = 0; i < count; ++i) {
        const int64_t num = static_cast<int64_t>(i) * kTurnHundredths;
        // Adding half the divisor before dividing rounds without floating point. At speed 1000
        // with 8 frames the spacing is 36000 / 8000 = 4.5, and i = 1 gives (72000 + 8000) / 16000
        // = 5.
        out.push_back(static_cast<int>((2 * num + den) / (2 * den)));  // nearest, halves up
    }
    return out;
}

int sheet_max_count(int speed) {
    if (speed < 1) return 0;
    // Rounded down, so neighbouring numbers stay at least one frame apart: speed 700 gives 51.
    return static_cast<int>(kTurnHundredths / speed);
}

SheetLayout sheet_layout(int count, int w, int h, int largest) {
    if (largest < 0) throw std::invalid_argument("no sheet of nothing");
    return sheet_layout(count, w, h, 1, digits_of(largest));
}

SheetLayout sheet_layout(int count, int w, int h, int lines, int widest) {
    if (count < 1 || w < 1 || h < 1 || lines < 1 || widest < 1) throw std::invalid_argument("no sheet of nothing");
    SheetLayout l;
    l.count = count;
    // Starts from the smallest square-like grid: 7 frames give 3 x 3, which the step below turns
    // into 4 x 2, leaving one cell empty instead of two.
    l.columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    l.rows = (count + l.columns - 1) / l.columns;
    // A wider grid where it leaves no more cells empty.
    if (l.rows > 1 && (l.columns + 1) * (l.rows - 1) >= count) {
        ++l.columns;
        --l.rows;
    }
    // Both divisions round up and the larger factor wins, so the tile fits the box both ways: 1920
    // x 1080 gives 8 and 6, hence factor 8 and a 240 x 135 tile.
    const int fx = (w + kSheetTileMaxWidth - 1) / kSheetTileMaxWidth;
    const int fy = (h + kSheetTileMaxHeight - 1) / kSheetTileMaxHeight;
    l.factor = fx > fy ? fx : fy;
    if (l.factor < 1) l.factor = 1;
    l.tile_w = w / l.factor;
    l.tile_h = h / l.factor;
    l.label_scale = l.tile_h >= 60 ? 2 : 1;
    // The last line needs no spacing after it: three lines at scale 2 take (2 * 7 + 5) * 2 + 8 =
    // 46 pixels.
    l.label_h = ((lines - 1) * kSheetLineAdvance + kSheetFigureHeight) * l.label_scale + 2 * l.label_pad();
    // The blank column after the last character is dropped: three characters at scale 2 take 11 *
    // 2 + 8 = 30 pixels.
    const int label_w = (widest * kSheetFigureAdvance - 1) * l.label_scale + 2 * l.label_pad();
    l.cell_w = l.tile_w > label_w ? l.tile_w : label_w;
    l.cell_h = l.tile_h + l.label_h;
    l.gap = 2 * l.label_scale;
    // One gap more than there are columns, for the outer edge.
    l.width = l.columns * (l.cell_w + l.gap) + l.gap;
    l.height = l.rows * (l.cell_h + l.gap) + l.gap;
    return l;
}

PIXEL_YC sheet_background() {
    return from_rgb(40, 40, 40);
}

PIXEL_YC sheet_ink() {
    return from_rgb(255, 255, 255);
}

Frame shrink_frame(const Frame &f, int factor) {
    if (factor < 1) throw std::invalid_argument("shrink factor below 1");
    Frame out(f.w / factor, f.h / factor);
    const int64_t n = static_cast<int64_t>(factor) * factor;
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            int64_t sy = 0, scb = 0, scr = 0;
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx) {
                    const PIXEL_YC &p = f.at(x * factor + dx, y * factor + dy);
                    sy += p.y;
                    scb += p.cb;
                    scr += p.cr;
                }
            // A mean of shorts fits a short again. Signed chroma rounds toward zero: a sum of -7
            // over 4 pixels gives -1.
            out.at(x, y) = PIXEL_YC{static_cast<short>(sy / n), static_cast<short>(scb / n),
                                    static_cast<short>(scr / n)};
        }
    return out;
}

Frame build_sheet(const SheetLayout &layout, const std::vector<Frame> &frames, const std::vector<int> &numbers) {
    std::vector<std::vector<std::string>> labels;
    for (int n : numbers) labels.push_back({std::to_string(n)});
    return build_sheet(layout, frames, labels);
}

Frame build_sheet(const SheetLayout &layout, const std::vector<Frame> &frames,
                  const std::vector<std::vector<std::string>> &labels) {
    // Checked before painting, because the loop indexes both vectors by cell. This also catches a
    // wrong number of frame numbers from the other overload.
    if (frames.size() != static_cast<size_t>(layout.count) || labels.size() != frames.size())
        throw std::invalid_argument("a sheet needs one frame and one label a cell");
    Frame sheet(layout.width, layout.height);
    const PIXEL_YC bg = sheet_background(), ink = sheet_ink();
    for (PIXEL_YC &p : sheet.pixels) p = bg;
    for (int i = 0; i < layout.count; ++i) {
        const Frame tile = shrink_frame(frames[static_cast<size_t>(i)], layout.factor);
        const int x0 = layout.tile_x(i), y0 = layout.tile_y(i);
        // Bounded by both sizes, so a frame smaller than the layout expects leaves background in
        // its cell.
        for (int y = 0; y < tile.h && y < layout.tile_h; ++y)
            for (int x = 0; x < tile.w && x < layout.tile_w; ++x) sheet.at(x0 + x, y0 + y) = tile.at(x, y);
        const std::vector<std::string> &lines = labels[static_cast<size_t>(i)];
        // Lines step down by 7 font pixels, 14 sheet pixels at scale 2, the same advance
        // sheet_layout used to size the strip.
        for (size_t k = 0; k < lines.size(); ++k)
            draw_text(sheet, layout.label_x(i),
                      layout.label_y(i) + static_cast<int>(k) * kSheetLineAdvance * layout.label_scale, lines[k],
                      layout.label_scale, ink);
    }
    return sheet;
}

}  // namespace velkaro
