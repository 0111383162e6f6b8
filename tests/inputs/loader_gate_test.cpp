// The gates the mask and the sequence loaders share, one table run for
// both: a cancelled dialog shows nothing and keeps what was loaded, and no
// dialog opens while the editor saves, without a project, or without the
// loader's buffer.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "host/filter_state.h"
#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

enum class Side { Mask, Sequence };

struct Loader {
    const char *name;
    Side side;
    int button;
    const char *file;    // what a dialog would answer with
    size_t buffer_size;  // the buffer it needs, as func_init requests it
};

void PrintTo(const Loader &l, std::ostream *os) { *os << l.name; }

const Loader kLoaders[] = {
    {"mask", Side::Mask, kMaskLoad, "x.bmp", MASK_FILE_BUF_SIZE},
    // Without the table func_init holds no buffer at all.
    {"sequence", Side::Sequence, kSeqLoad, "x.csv", SEQ_TABLE_ENTRIES * sizeof(SEQ_ENTRY)},
};

class LoaderGate : public InputsTest, public ::testing::WithParamInterface<Loader> {
protected:
    void SetUp() override {
        InputsTest::SetUp();
        if (GetParam().side == Side::Sequence) use_sequence();
    }

    // Loads something whose being in force shows.
    void load_something() {
        if (GetParam().side == Side::Mask)
            load_mask(mask_bmp(kW, kH, left_light));
        else
            load_sequence("0,2000\n");
    }

    ::testing::AssertionResult still_in_force() {
        if (GetParam().side == Side::Mask) return same_pixels(render(), expected(kW, kH, left_light));
        return radius_at(0, 2000);
    }

    int dialogs_of_a_press() { return press_with(GetParam().button, std::string(GetParam().file)).dialogs; }
};

TEST_P(LoaderGate, CancelledDialogShowsNothingAndKeepsWhatWasLoaded) {
    load_something();
    const ButtonPress p = press_with(GetParam().button, std::nullopt);
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.dialogs, 1);
    EXPECT_TRUE(p.message_boxes.empty());
    EXPECT_TRUE(still_in_force());
}

TEST_P(LoaderGate, NoDialogUnlessEditingAndNotSaving) {
    host->set_saving(true);
    EXPECT_EQ(dialogs_of_a_press(), 0);
    host->set_saving(false);
    host->close_source();
    EXPECT_EQ(dialogs_of_a_press(), 0);
}

#ifndef _WIN32  // the stand-in makes the allocation fail
TEST_P(LoaderGate, NoDialogWithoutItsBuffer) {
    host->stop();
    standin_fail_alloc_of_size(GetParam().buffer_size);
    host->start();
    EXPECT_EQ(dialogs_of_a_press(), 0);
}
#endif

INSTANTIATE_TEST_SUITE_P(BothLoaders, LoaderGate, ::testing::ValuesIn(kLoaders),
                         [](const ::testing::TestParamInfo<Loader> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velkaro::testing
