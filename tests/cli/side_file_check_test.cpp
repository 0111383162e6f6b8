// The side file checked is the side file the plug-in reads: whatever the
// user's name points at after the command's check (another file, a named
// pipe, nothing), the plug-in reads the file that was opened and checked.
// The name is swapped through the command's seam between its check and the
// button press, so no timing is involved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmdline/options.h"
#include "cli/side_inputs.h"
#include "common/errors.h"
#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

constexpr int kW = 16, kH = 8;

ParsedArgs args_for(const std::string &flag, const std::string &path) {
    std::vector<std::string> words = {"velkaro", "render", "-o", "out.yc48", "--" + flag, path};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

// The patterned frame through a host that loaded `path` itself.
Frame through_host(int button, const std::string &path, bool use_sequence) {
    standin_reset();
    EditorHost host(plugin());
    host.set_check(CHECK_USE_SEQUENCE, use_sequence);
    host.open_source("in.avi");
    host.start();
    host.init_window();
    host.on_load_dialog = [&path](const LoadDialogRequest &) { return LoadDialogAnswer(path); };
    const ButtonPress press = host.press_button(button);
    EXPECT_TRUE(press.message_boxes.empty());
    host.set_saving(true);
    Frame f = patterned_frame(kW, kH);
    host.process(f, 1);
    return f;
}

struct Loaded {
    bool refused = false;
    std::string err;  // standard error of the load
    Frame frame;      // the patterned frame after it
};

// load_side_inputs with `swap` run on the name between check and press.
Loaded load_with_swap(const std::string &flag, const std::string &path, const std::function<void()> &swap) {
    standin_reset();
    EditorHost host(plugin());
    host.open_source("in.avi");
    host.start();
    SideInputHooks hooks;
    hooks.after_check = [&](const SideFileSpec &spec, const std::string &p) {
        EXPECT_EQ(std::string(spec.name), flag);
        EXPECT_EQ(p, path);
        swap();
    };
    Loaded out;
    ::testing::internal::CaptureStderr();
    try {
        load_side_inputs(args_for(flag, path), host, hooks);
    } catch (const UserError &e) {
        out.refused = true;
        std::cerr << "error: " << e.what() << '\n';
    }
    out.err = ::testing::internal::GetCapturedStderr();
    host.set_saving(true);
    out.frame = patterned_frame(kW, kH);
    host.process(out.frame, 1);
    return out;
}

void put(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void replace_with(const std::string &path, const std::string &bytes) {
    ASSERT_EQ(unlink(path.c_str()), 0);
    put(path, bytes);
}

Bmp left_light() {
    return mask_bmp(kW, kH, [](int x, int y) { return x < 8 || y == 2 ? kLight : kDark; });
}

class SideFileCheck : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(SideFileCheck, TheMaskReadIsTheOneCheckedWhateverTheNameBecomes) {
    const std::string odd = mask_bmp(6, 2, [](int, int) { return kDark; }).bytes();
    const std::string good = left_light().bytes();
    const std::string reference_file = dir.write("reference.bmp", good);
    const Frame want = through_host(kMaskLoad, reference_file, false);
    const std::string path = dir.file("mask.bmp");
    struct Case {
        const char *what;
        std::function<void()> swap;
    };
    const std::vector<Case> cases = {
        {"another mask", [&] { replace_with(path, odd); }},
        {"nothing", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }},
        {"a link to a refused mask", [&] {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(symlink(dir.write("odd.bmp", odd).c_str(), path.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("mask.bmp", good);
        const Loaded got = load_with_swap("mask", path, c.swap);
        EXPECT_FALSE(got.refused) << got.err;
        EXPECT_EQ(got.err, "");
        EXPECT_TRUE(same_pixels(got.frame, want));
        unlink(path.c_str());
    }
}

TEST_F(SideFileCheck, APipeSwappedInIsNeverOpened) {
    const std::string good = left_light().bytes();
    const Frame want = through_host(kMaskLoad, dir.write("reference.bmp", good), false);
    const std::string path = dir.write("mask.bmp", good);
    // Should the plug-in open the pipe, this writer feeds it a refused mask
    // and lets it go on, so that the case fails instead of waiting.
    std::thread writer;
    const Loaded got = load_with_swap("mask", path, [&] {
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([path] {
            const int fd = open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            const char bytes[] = "not a picture";
            EXPECT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
            close(fd);
        });
    });
    // The writer waits for a reader: be one, until it is done.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    writer.join();
    close(reader);
    EXPECT_FALSE(got.refused) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(same_pixels(got.frame, want));
}

TEST_F(SideFileCheck, ARefusedMaskIsToldByTheFileCheckedNotByTheNamesNewFile) {
    const std::string path = dir.write("odd.bmp", mask_bmp(6, 2, [](int, int) { return kDark; }).bytes());
    const Loaded got = load_with_swap("mask", path, [&] { replace_with(path, left_light().bytes()); });
    EXPECT_TRUE(got.refused);
    const size_t own = got.err.find("横幅が4の倍数のBMPしか読めないのごめん");
    const size_t why = got.err.find("velkaro: " + path + " is 6 pixels wide; the filter takes only widths that are a "
                                                         "multiple of 4: crop or extend it to 4 or 8 pixels\n");
    ASSERT_NE(own, std::string::npos) << got.err;
    ASSERT_NE(why, std::string::npos) << got.err;
    EXPECT_LT(own, why);
    EXPECT_NE(got.err.find("error: the filter did not load the mask " + path), std::string::npos) << got.err;
    EXPECT_EQ(got.err.find("/proc/"), std::string::npos) << got.err;
}

TEST_F(SideFileCheck, TheSequenceReadIsTheOneCheckedAndAFileThatAppearsIsNot) {
    const Frame want = through_host(kSeqLoad, dir.write("reference.csv", "0,3000\n"), true);
    const std::string path = dir.write("seq.csv", "0,3000\n");
    const Loaded got = load_with_swap("seq", path, [&] { replace_with(path, "0,100\n"); });
    EXPECT_FALSE(got.refused) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(same_pixels(got.frame, want));

    // No file at the check: one that appears before the press is not read,
    // and the plug-in's message names the user's file.
    const std::string missing = dir.file("missing.csv");
    const Loaded none = load_with_swap("seq", missing, [&] { put(missing, "0,100\n"); });
    EXPECT_TRUE(none.refused);
    EXPECT_NE(none.err.find("シーケンスデータ(CSV)ファイルが開けません[" + missing + "]"), std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("velkaro: " + missing + " does not exist: check the name and the folder\n"),
              std::string::npos)
        << none.err;
    EXPECT_EQ(none.err.find("/proc/"), std::string::npos) << none.err;
}

TEST(PluginMessageText, TheUsersNameStandsWhereThePluginInsertedTheOneItWasGiven) {
    // マスク用BMPファイルが開けません[%s], in code page 932
    const std::string before =
        "\x83\x7D\x83\x58\x83\x4E\x97\x70\x42\x4D\x50\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x8A\x4A\x82\xAF\x82"
        "\xDC\x82\xB9\x82\xF1[";
    struct Case {
        std::string given, shown;
    };
    const Case cases[] = {
        {"/proc/self/fd/7", "masks/丸.bmp"},
        {"/proc/self/fd/-1", "none.bmp"},
        {"m.bmp", "m.bmp"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(plugin_message_text(before + c.given + "]", c.given, c.shown),
                  "マスク用BMPファイルが開けません[" + c.shown + "]");
    }
    // A text without the path given is converted as it is.
    EXPECT_EQ(plugin_message_text(before + "]", "/proc/self/fd/7", "m.bmp"), "マスク用BMPファイルが開けません[]");
}

}  // namespace
}  // namespace velkaro::testing
