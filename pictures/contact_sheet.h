// A contact sheet of one whole turn, a few frames of the
// filter's output side by side, each shrunk and labelled with its frame
// number (and the values of settings that change over the clip), written as
// one picture.
#ifndef VELKARO_PICTURES_CONTACT_SHEET_H
#define VELKARO_PICTURES_CONTACT_SHEET_H

#include <string>
#include <vector>

#include "editor/editor_host.h"

namespace velkaro {

constexpr int kSheetDefaultCount = 12;
constexpr int kSheetMaxCount = 100;
// A frame is shrunk by a whole factor until it fits this box.
constexpr int kSheetTileMaxWidth = 240;
constexpr int kSheetTileMaxHeight = 180;

// Frames of one whole turn at `speed` (the rotation track bar: speed / 100
// degrees a frame, so a turn of 36000 / speed frames), `count` of them
// evenly spread from frame 0, each rounded to the nearest frame (halves up).
// The numbers are distinct while count is at most the frames of one turn.
std::vector<int> sheet_frame_numbers(int count, int speed);

// The most frames a sheet at `speed` shows without repeating a frame.
int sheet_max_count(int speed);

// Where everything goes on a sheet of `count` frames of w x h: a grid of
// cells, row by row, each a shrunk frame (tile) over a strip holding its
// label, with `gap` pixels of background between cells and round the edge.
struct SheetLayout {
    int count = 0;
    int columns = 0, rows = 0;
    int factor = 1;              // each tile pixel is the mean of factor x factor frame pixels
    int tile_w = 0, tile_h = 0;  // frame width and height / factor
    int label_scale = 1;         // the font's pixels are label_scale x label_scale
    int label_h = 0;             // the strip under a tile
    int cell_w = 0, cell_h = 0;  // cell_w: at least tile_w, wide enough for the longest label
    int gap = 0;
    int width = 0, height = 0;   // the whole sheet

    int cell_x(int i) const { return gap + (i % columns) * (cell_w + gap); }
    int cell_y(int i) const { return gap + (i / columns) * (cell_h + gap); }
    int tile_x(int i) const { return cell_x(i) + (cell_w - tile_w) / 2; }
    int tile_y(int i) const { return cell_y(i); }
    // Top-left corner of the label's first figure.
    int label_x(int i) const { return cell_x(i) + label_pad(); }
    int label_y(int i) const { return cell_y(i) + tile_h + label_pad(); }
    int label_pad() const { return 2 * label_scale; }
};

// `largest` is the largest frame number to be labelled.
SheetLayout sheet_layout(int count, int w, int h, int largest);
// Labels of `lines` lines (the frame number, then a setting's value a
// line), the longest `widest` characters.
SheetLayout sheet_layout(int count, int w, int h, int lines, int widest);

// The figures of the labels, 3 columns by 5 rows, top row first.
extern const char *const kSheetFigures[10][5];
// The figure of a character of a label: a figure, a small letter of the
// settings' names, a space; null for any other.
const char *const *sheet_figure(char c);
constexpr int kSheetLineAdvance = 7;  // in font pixels: a figure's height and two rows between lines
constexpr int kSheetFigureWidth = 3;
constexpr int kSheetFigureHeight = 5;
constexpr int kSheetFigureAdvance = 4;  // in font pixels, figure and space

// The sheet's colours.
PIXEL_YC sheet_background();
PIXEL_YC sheet_ink();

// The frame shrunk by `factor`: each pixel the mean (truncated toward zero)
// of a factor x factor block; the rightmost and bottom pixels that make no
// whole block are left out.
Frame shrink_frame(const Frame &f, int factor);

// The sheet: frames[i] (the filter's output at numbers[i]) in cell i.
Frame build_sheet(const SheetLayout &layout, const std::vector<Frame> &frames, const std::vector<int> &numbers);
// The same with labels of lines of text (sheet_figure's characters).
Frame build_sheet(const SheetLayout &layout, const std::vector<Frame> &frames,
                  const std::vector<std::vector<std::string>> &labels);

}  // namespace velkaro

#endif
