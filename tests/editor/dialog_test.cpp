// Our stand-in's side of a button press: paths reach the plug-in as given or
// not at all, message boxes reach its host.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/inputs_fixture.h"

namespace velkaro::testing {
namespace {

class EditorDialogTest : public InputsTest {};

TEST_F(EditorDialogTest, PathOf259BytesIsGivenWhole) {
    // A missing file of exactly 259 bytes: the message shows the whole path.
    std::string path = dir.path() + "/";
    path += std::string(259 - path.size(), 'p');
    ASSERT_EQ(path.size(), 259u);
    const ButtonPress p = press_with(kMaskLoad, path);
    ASSERT_EQ(p.message_boxes.size(), 1u);
    EXPECT_NE(p.message_boxes[0].text.find("[" + path + "]"), std::string::npos);
}

TEST_F(EditorDialogTest, LongerPathOrOneWithANulIsRefusedNeverCut) {
    const std::string mask = dir.write("m.bmp", mask_bmp(16, 8, [](int x, int) { return x < 8 ? kLight : kDark; }).bytes());
    for (const std::string &bad : {mask + std::string(300, '/'), mask + std::string(1, '\0') + "x"}) {
        std::string msg;
        try {
            press_with(kMaskLoad, bad);
        } catch (const std::invalid_argument &e) {
            msg = e.what();
        }
        EXPECT_NE(msg, "");
        // Nothing was loaded: the cut path would have named a good mask.
        EXPECT_TRUE(same_pixels(render(), patterned_frame(kW, kH)));
#ifndef _WIN32
        EXPECT_EQ(standin_message_box_count(), 0);
#endif
    }
}

TEST_F(EditorDialogTest, HandlerErrorCancelsTheDialogAndLeavesThePress) {
    host->on_load_dialog = [](const LoadDialogRequest &) -> LoadDialogAnswer { throw std::runtime_error("no"); };
    EXPECT_THROW(host->press_button(kMaskLoad), std::runtime_error);
    // The plug-in was told "cancelled" and its busy flag is down again.
    answer(std::nullopt);
    EXPECT_EQ(host->press_button(kSeqLoad).dialogs, 1);
}

TEST_F(EditorDialogTest, WithoutAHandlerEveryDialogIsCancelled) {
    host->on_load_dialog = nullptr;
    const ButtonPress p = host->press_button(kMaskLoad);
    EXPECT_EQ(p.dialogs, 1);
    EXPECT_TRUE(p.message_boxes.empty());
}

TEST_F(EditorDialogTest, MessageBoxesGoToTheHandlerAndAreRecorded) {
    std::vector<MessageBoxInfo> seen;
    host->on_message_box = [&seen](const MessageBoxInfo &m) { seen.push_back(m); };
    const ButtonPress p = press_with(kSeqLoad, dir.file("none.csv"));
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(p.message_boxes.size(), 1u);
    EXPECT_EQ(seen[0].text, p.message_boxes[0].text);
#ifndef _WIN32
    EXPECT_EQ(standin_message_box_count(), 1);
#endif
}

}  // namespace
}  // namespace velkaro::testing
