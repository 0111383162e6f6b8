// A host with a source open and the settings window announced, with helpers
// to answer the file dialog and to render a small patterned frame.
#ifndef VELKARO_TESTS_INPUTS_FIXTURE_H
#define VELKARO_TESTS_INPUTS_FIXTURE_H

#include <optional>
#include <string>

#include "tests/support/side_files.h"
#include "tests/support/plugin_fixture.h"
#include "winapi/standin.h"

namespace velkaro::testing {

constexpr int kMaskLoad = 40101;
constexpr int kMaskClear = 40102;
constexpr int kSeqLoad = 40103;
constexpr int kUseSequence = 7;
constexpr int kRadiusTrack = 1;

class InputsTest : public HostTest {
protected:
    static constexpr int kW = 16;
    static constexpr int kH = 8;

    void SetUp() override {
#ifndef _WIN32
        standin_reset();
#endif
        HostTest::SetUp();
        host->init_window();
    }

    // Every dialog from now on is answered with `path` (none: cancelled).
    void answer(std::optional<std::string> path) {
        host->on_load_dialog = [path](const LoadDialogRequest &) { return path; };
    }

    ButtonPress press_with(int button, const std::optional<std::string> &path) {
        answer(path);
        return host->press_button(button);
    }

    ButtonPress load_mask(const Bmp &bmp, const std::string &name = "mask.bmp") {
        return press_with(kMaskLoad, dir.write(name, bmp.bytes()));
    }

    ButtonPress load_sequence(const std::string &text, const std::string &name = "seq.csv") {
        return press_with(kSeqLoad, dir.write(name, text));
    }

    // The patterned frame through the filter.
    Frame render(int frame_number = 0, int w = kW, int h = kH) {
        Frame f = patterned_frame(w, h);
        host->process(f, frame_number);
        return f;
    }

    ScratchDir dir;
};

}  // namespace velkaro::testing

#endif
