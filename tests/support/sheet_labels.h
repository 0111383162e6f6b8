// Reads a contact sheet's labels back from its pixels, for the tests of
// `velkaro sheet` on raw frames and on pictures.
#ifndef VELKARO_TESTS_SHEET_LABELS_H
#define VELKARO_TESTS_SHEET_LABELS_H

#include <functional>
#include <string>

#include "pictures/contact_sheet.h"

namespace velkaro::testing {

// Reads the number in cell i's label back from the sheet's pixels, figure by
// figure; -1 when the strip holds anything but figures of the font (or
// nothing at all).
inline int read_label(const SheetLayout &l, int i, const std::function<bool(int x, int y)> &ink) {
    const int s = l.label_scale;
    std::string digits;
    for (int k = 0;; ++k) {
        const int gx = l.label_x(i) + k * kSheetFigureAdvance * s, gy = l.label_y(i);
        if (gx + kSheetFigureWidth * s > l.cell_x(i) + l.cell_w) break;
        int found = -1;
        bool blank = true;
        for (int d = 0; d < 10 && found < 0; ++d) {
            bool match = true;
            for (int row = 0; row < kSheetFigureHeight && match; ++row)
                for (int col = 0; col < kSheetFigureWidth && match; ++col)
                    for (int py = 0; py < s && match; ++py)
                        for (int px = 0; px < s && match; ++px) {
                            const bool on = ink(gx + col * s + px, gy + row * s + py);
                            if (on) blank = false;
                            match = on == (kSheetFigures[d][row][col] == '#');
                        }
            if (match) found = d;
        }
        if (found < 0) {
            if (!blank) return -1;
            break;
        }
        digits += static_cast<char>('0' + found);
    }
    if (digits.empty()) return -1;
    // Nothing else is drawn in the strip.
    int inked = 0;
    for (int y = l.tile_y(i) + l.tile_h; y < l.cell_y(i) + l.cell_h; ++y)
        for (int x = l.cell_x(i); x < l.cell_x(i) + l.cell_w; ++x) inked += ink(x, y) ? 1 : 0;
    int expected = 0;
    for (char c : digits)
        for (int row = 0; row < kSheetFigureHeight; ++row)
            for (int col = 0; col < kSheetFigureWidth; ++col)
                expected += kSheetFigures[c - '0'][row][col] == '#' ? s * s : 0;
    if (inked != expected) return -1;
    return std::stoi(digits);
}

}  // namespace velkaro::testing

#endif
