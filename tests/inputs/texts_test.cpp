// Every text the user sees, byte for byte in code page 932, and the names
// and filter lists the loaders hand to the host's dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

// The bytes as a readable list, for a failure message.
std::string hex(const std::string &s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a byte such as 83 would be negative in a signed char and c >> 4 would
    // index before the digits. As it is, 83 gives '8' and '3'.
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Comparing the hex lists instead of the strings keeps a failure readable on a console that isn't
// in code page 932. The #actual adds the expression's source text, which tells the lines of a loop
// or table apart from other checks.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(hex(actual), hex(expected)) << (#actual)

class TextsTest : public InputsTest {};

TEST_F(TextsTest, DefinitionTexts) {
    const FILTER_DLL &d = host->definition();
    EXPECT_BYTES(std::string(d.name), "\x83\x78\x83\x8B\x83\x4A\x83\x8D");  // ベルカロ
    // In track bar order, as the loop below pairs them by index. The ASCII characters are written
    // as escapes too: a plain digit or a letter from A to F right after an escape would be read as
    // part of it.
    const std::vector<std::string> tracks = {
        "\x89\xF1\x93\x5D\x91\xAC\x25\x20",  // 回転速% (ends in a blank)
        "\x94\xBC\x8C\x61\x30\x2E\x31\x25",  // 半径0.1%
        "\x90\xD8\x8F\x6F\x82\xB5\x25",      // 切出し%
        "\x94\x77\x8C\x69\x90\x46",          // 背景色
    };
    ASSERT_EQ(d.track_n, 4);
    for (int i = 0; i < 4; ++i) EXPECT_BYTES(std::string(d.track_name[i]), tracks[static_cast<size_t>(i)]);
    const std::vector<std::string> checks = {
        "\x94\xBC\x8E\x9E\x8C\x76\x8E\xFC\x82\xE8",  // 半時計周り
        "\x90\x5E\x89\x7E\x82\xC5\x89\xF1\x82\xB7",  // 真円で回す
        // 真円で回す時に角度を90度に固定
        "\x90\x5E\x89\x7E\x82\xC5\x89\xF1\x82\xB7\x8E\x9E\x82\xC9\x8A\x70\x93\x78\x82\xF0\x39\x30\x93\x78\x82\xC9"
        "\x8C\xC5\x92\xE8",
        // 半透明重ね(簡易版)
        "\x94\xBC\x93\xA7\x96\xBE\x8F\x64\x82\xCB\x28\x8A\xC8\x88\xD5\x94\xC5\x29",
        // 重ねの優先順位をリングにする
        "\x8F\x64\x82\xCB\x82\xCC\x97\x44\x90\xE6\x8F\x87\x88\xCA\x82\xF0\x83\x8A\x83\x93\x83\x4F\x82\xC9\x82\xB7"
        "\x82\xE9",
        // 半径振幅([半径%]で範囲指定)
        "\x94\xBC\x8C\x61\x90\x55\x95\x9D\x28\x5B\x94\xBC\x8C\x61\x25\x5D\x82\xC5\x94\xCD\x88\xCD\x8E\x77\x92\xE8"
        "\x29",
        // 半径振幅の幅を指数(過剰に振らす)
        "\x94\xBC\x8C\x61\x90\x55\x95\x9D\x82\xCC\x95\x9D\x82\xF0\x8E\x77\x90\x94\x28\x89\xDF\x8F\xE8\x82\xC9\x90"
        "\x55\x82\xE7\x82\xB7\x29",
        // *半径の値にｼｰｹﾝｽﾃﾞｰﾀを使用する
        "\x2A\x94\xBC\x8C\x61\x82\xCC\x92\x6C\x82\xC9\xBC\xB0\xB9\xDD\xBD\xC3\xDE\xB0\xC0\x82\xF0\x8E\x67\x97\x70"
        "\x82\xB7\x82\xE9",
    };
    // An assertion rather than an expectation, so that a different count ends the test before the
    // loop reads past either list.
    ASSERT_EQ(d.check_n, 8);
    for (int i = 0; i < 8; ++i) EXPECT_BYTES(std::string(d.check_name[i]), checks[static_cast<size_t>(i)]);
}

TEST_F(TextsTest, ButtonCaptionsAndFontFace) {
    const std::vector<ControlInfo> c = host->controls();
    // The order of the controls is part of the check: load mask, cancel mask, load sequence.
    ASSERT_EQ(c.size(), 3u);
    // These captions use half-width katakana, one byte a character (CF BD B8), while the messages
    // below spell the same word in full width with two bytes each (83 7D 83 58 83 4E). The two
    // spellings can't be swapped.
    EXPECT_BYTES(c[0].caption, "\xCF\xBD\xB8\x42\x4D\x50\x93\xC7\x8D\x9E");      // ﾏｽｸBMP読込
    EXPECT_BYTES(c[1].caption, "\xCF\xBD\xB8\x42\x4D\x50\x8E\xE6\x8F\xC1");      // ﾏｽｸBMP取消
    EXPECT_BYTES(c[2].caption, "\x94\xBC\x8C\x61\x43\x53\x56\x93\xC7\x8D\x9E");  // 半径CSV読込
    for (const ControlInfo &b : c)
        EXPECT_BYTES(b.font.face, "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E");  // ＭＳ Ｐゴシック
}

TEST_F(TextsTest, MessagesAndTheirCaption) {
    const std::string caption = "\x83\x78\x83\x8B\x83\x4A\x83\x8D\x83\x74\x83\x42\x83\x8B\x83\x5E";  // ベルカロフィルタ
    // 16 is a multiple of 4, so the bit depth is this picture's one fault. The picture for the
    // width message is 6 wide and keeps its depth, so each file leads to its own message.
    Bmp eight_bit = mask_bmp(16, 8, [](int, int) { return kDark; });
    eight_bit.bits = 8;
    const std::string missing = dir.file("missing");
    struct Case {
        const char *what;
        int button;
        std::string path;
        std::string text;
    };
    // The pictures are written while this table is being built, so they exist before the first
    // button press. Both loaders get the same missing path and must name it in their own wording,
    // between 5B and 5D.
    const Case cases[] = {
        {"mask cannot be opened", kMaskLoad, missing,
         // マスク用BMPファイルが開けません[%s]
         "\x83\x7D\x83\x58\x83\x4E\x97\x70\x42\x4D\x50\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8A\x4A\x82\xAF\x82\xDC"
         "\x82\xB9\x82\xF1\x5B" +
             missing + "\x5D"},
        {"mask unsupported", kMaskLoad, dir.write("8.bmp", eight_bit.bytes()),
         // このBMPファイルは未対応です。 24bitRGB形式のみ対応です。
         "\x82\xB1\x82\xCC\x42\x4D\x50\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCD\x96\xA2\x91\xCE\x89\x9E\x82\xC5\x82\xB7"
         "\x81\x42\x20\x32\x34\x62\x69\x74\x52\x47\x42\x8C\x60\x8E\xAE\x82\xCC\x82\xDD\x91\xCE\x89\x9E\x82\xC5\x82\xB7"
         "\x81\x42"},
        {"mask width", kMaskLoad, dir.write("w.bmp", mask_bmp(6, 2, [](int, int) { return kDark; }).bytes()),
         // 横幅が4の倍数のBMPしか読めないのごめん
         "\x89\xA1\x95\x9D\x82\xAA\x34\x82\xCC\x94\x7B\x90\x94\x82\xCC\x42\x4D\x50\x82\xB5\x82\xA9\x93\xC7\x82\xDF\x82"
         "\xC8\x82\xA2\x82\xCC\x82\xB2\x82\xDF\x82\xF1"},
        {"sequence cannot be opened", kSeqLoad, missing,
         // シーケンスデータ(CSV)ファイルが開けません[%s]
         "\x83\x56\x81\x5B\x83\x50\x83\x93\x83\x58\x83\x66\x81\x5B\x83\x5E\x28\x43\x53\x56\x29\x83\x74\x83\x40\x83\x43"
         "\x83\x8B\x82\xAA\x8A\x4A\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x5B" +
             missing + "\x5D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ButtonPress p = press_with(c.button, c.path);
        // Checked before message_boxes[0] is touched; a press that shows no box ends the test here
        // instead of reading an empty list.
        ASSERT_EQ(p.message_boxes.size(), 1u);
        EXPECT_BYTES(p.message_boxes[0].text, c.text);
        EXPECT_BYTES(p.message_boxes[0].caption, caption);
    }
}

// No path is given to either press, as what matters is the request the dialog received. Each
// filter is a pair: the text shown, then the pattern.
TEST_F(TextsTest, FilterListsOfTheDialogs) {
    const ButtonPress m = press_with(kMaskLoad, std::nullopt);
    ASSERT_EQ(m.requests.size(), 1u);
    EXPECT_EQ(m.requests[0].filters, (std::vector<std::string>{"BMPFile (*.bmp)", "*.bmp"}));
    const ButtonPress s = press_with(kSeqLoad, std::nullopt);
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests[0].filters, (std::vector<std::string>{"CSVFile (*.csv)", "*.csv"}));
}

TEST_F(TextsTest, ProposedNames) {
    // The path is 610 characters long. With the final zero byte, 528 bytes leave room for 527, so
    // the mask name keeps 523 of them before ".bmp" and the sequence name 516 before the 11 of
    // "_VelSeq.csv". Both cuts fall among the d's, so the source's own extension is gone before
    // any suffix is added.
    const std::string long_dir = "/" + std::string(600, 'd') + "/clip.avi";
    struct Case {
        const char *what;
        std::string source;
        FileInfoAnswer answer;
        std::string mask;
        std::string sequence;
    };
    // The suffix replaces what follows the last dot of the file name, and a name without a dot
    // just gains it. A dot in a folder must not count: "C:\\v.d\\clip" would otherwise shrink to
    // "C:\\v". Where the host gives no name, the suffix stands alone although a source is open.
    const Case cases[] = {
        {"extension replaced", "clip.avi", FileInfoAnswer::Name, "clip.bmp", "clip_VelSeq.csv"},
        {"in its folder", "/videos/clip.avi", FileInfoAnswer::Name, "/videos/clip.bmp", "/videos/clip_VelSeq.csv"},
        {"only the last extension", "/v/clip.part1.mp4", FileInfoAnswer::Name, "/v/clip.part1.bmp",
         "/v/clip.part1_VelSeq.csv"},
#ifndef _WIN32  // Windows' own path helper takes only backslashes for folders
        {"never a dot of a folder", "/v.d/clip", FileInfoAnswer::Name, "/v.d/clip.bmp", "/v.d/clip_VelSeq.csv"},
#endif
        {"backslash folders", "C:\\v.d\\clip", FileInfoAnswer::Name, "C:\\v.d\\clip.bmp", "C:\\v.d\\clip_VelSeq.csv"},
        {"UTF-8 name", "/v/動画.avi", FileInfoAnswer::Name, "/v/動画.bmp", "/v/動画_VelSeq.csv"},
        {"host fails", "clip.avi", FileInfoAnswer::Fails, ".bmp", "_VelSeq.csv"},
        {"host gives no name", "clip.avi", FileInfoAnswer::NullName, ".bmp", "_VelSeq.csv"},
        // Too long for the 528-byte buffer: cut so that the suffix still fits.
        {"long source path", long_dir, FileInfoAnswer::Name, long_dir.substr(0, 527 - 4) + ".bmp",
         long_dir.substr(0, 527 - 11) + "_VelSeq.csv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Source and answer are both set anew for each case, since the host is shared and a
        // failing answer would otherwise carry over to the next one. They have to be in place
        // before the presses, whose requests hold the proposed names.
        host->open_source(c.source);
        host->set_file_info_answer(c.answer);
        const ButtonPress m = press_with(kMaskLoad, std::nullopt);
        ASSERT_EQ(m.requests.size(), 1u);
        EXPECT_EQ(m.requests[0].proposed, c.mask);
        const ButtonPress s = press_with(kSeqLoad, std::nullopt);
        ASSERT_EQ(s.requests.size(), 1u);
        EXPECT_EQ(s.requests[0].proposed, c.sequence);
    }
}

}  // namespace
}  // namespace velkaro::testing
