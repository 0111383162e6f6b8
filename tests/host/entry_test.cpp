// What the editor sees first: the definition, the start and end callbacks
// with their work buffers, and the guarded frame callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/plugin_fixture.h"
#ifndef _WIN32
#include "winapi/standin.h"
#endif

namespace velkaro::testing {
namespace {

TEST(Definition, TableIsTheSameOnEveryCall) {
    auto get = [] {
        std::string error;
        auto m = PluginModule::open(plugin_path(), &error);
        EXPECT_TRUE(m) << error;
        return m;
    };
    auto a = get();
    // The first handle stays open to the end of the test, so this pointer still refers to a loaded
    // module when the second is compared.
    FILTER_DLL *first = a->definition();
    auto b = get();  // the same file again: the same module, the same record
    EXPECT_EQ(first, b->definition());
}

TEST(Definition, SettingsAsTheEditorShowsThem) {
    const FILTER_DLL &d = *plugin().definition();
    EXPECT_EQ(d.flag, 0x40040000);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(filter_name(d), "ベルカロ");
    // The check above goes through filter_name; this one pins the bytes the record itself stores.
    EXPECT_EQ(std::string(d.name), "\x83\x78\x83\x8B\x83\x4A\x83\x8D");

    struct Bar {
        const char *name;
        int minimum, maximum, default_value;
    };
    const Bar bars[] = {{"回転速% ", 1, 500, 100}, {"半径0.1%", 1, 3000, 1000}, {"切出し%", 25, 100, 100},
                        {"背景色", 0, 7, 1}};
    // Bars are compared by position, so their order is checked along with their values.
    const auto tracks = track_bars(d);
    // Stops the test on a wrong count, because the loop below indexes four entries.
    ASSERT_EQ(tracks.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tracks[i].name, bars[i].name);
        EXPECT_EQ(tracks[i].minimum, bars[i].minimum);
        EXPECT_EQ(tracks[i].maximum, bars[i].maximum);
        EXPECT_EQ(tracks[i].default_value, bars[i].default_value);
    }
    const char *checks[] = {"半時計周り",
                            "真円で回す",
                            "真円で回す時に角度を90度に固定",
                            "半透明重ね(簡易版)",
                            "重ねの優先順位をリングにする",
                            "半径振幅([半径%]で範囲指定)",
                            "半径振幅の幅を指数(過剰に振らす)",
                            "*半径の値にｼｰｹﾝｽﾃﾞｰﾀを使用する"};
    const auto boxes = check_boxes(d);
    ASSERT_EQ(boxes.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(boxes[i].name, checks[i]);
        EXPECT_EQ(boxes[i].default_value, 0);
    }
    EXPECT_NE(d.func_proc, nullptr);
    EXPECT_NE(d.func_init, nullptr);
    EXPECT_NE(d.func_exit, nullptr);
    EXPECT_NE(d.func_WndProc, nullptr);
    EXPECT_EQ(d.func_update, nullptr);
    EXPECT_EQ(d.track, nullptr);
    EXPECT_EQ(d.check, nullptr);
    EXPECT_EQ(d.ex_data_ptr, nullptr);
    EXPECT_EQ(d.ex_data_size, 0);
    EXPECT_EQ(d.func_save_start, nullptr);
    EXPECT_EQ(d.func_project_load, nullptr);
    EXPECT_EQ(d.func_modify_title, nullptr);
}

class ReentryGuard : public HostTest {};

TEST_F(ReentryGuard, RefusesAFrameWhileAnotherIsComposedWhenTheHostOffersTheEntry) {
    const Frame inner_in = patterned_frame(32, 24, 0, 5);
    for (bool offered : {true, false}) {
        host->set_reentry_probe(offered);
        Frame inner = inner_in;
        bool inner_result = true;
        bool nested = false;
        // Runs inside the outer frame's processing, which is how a second frame gets started
        // before the first is finished. When the inner frame is let through it can reach this
        // callback too; the nested flag then ends the recursion.
        host->on_rgb2yc = [&] {
            if (nested) return;
            nested = true;
            inner_result = host->process(inner, 45);
        };
        Frame outer = patterned_frame(32, 24);
        EXPECT_TRUE(host->process(outer, 45));
        // The callback holds references to this round's locals, so it must be gone before they
        // are.
        host->on_rgb2yc = nullptr;
        // If the callback never ran, inner_result would still be true and the checks below would
        // say nothing about nesting.
        ASSERT_TRUE(nested);
        if (offered) {
            EXPECT_FALSE(inner_result);
            EXPECT_TRUE(same_pixels(inner, inner_in));
        } else {
            // Without the entry the flag is never tested.
            EXPECT_TRUE(inner_result);
            EXPECT_FALSE(same_pixels(inner, inner_in));
        }
        // Once the outer frame is done, frames run again.
        Frame again = inner_in;
        EXPECT_TRUE(host->process(again, 45));
        EXPECT_FALSE(same_pixels(again, inner_in));
    }
}

#ifndef _WIN32
// The stand-in lets these tests make a chosen VirtualAlloc fail.
class WorkBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        standin_reset();
        // Blocks already live before the test form the baseline, so held() counts only what came
        // later.
        base_blocks = standin_live_blocks();
    }
    int held() const { return standin_live_blocks() - base_blocks; }
    int base_blocks = 0;
};

TEST_F(WorkBuffers, ObtainedAtStartAndReleasedAtEnd) {
    EditorHost host(plugin());
    EXPECT_TRUE(host.start());
    EXPECT_EQ(held(), 3);
    EXPECT_EQ(standin_alloc_calls(), 3);
    // A second start obtains nothing more.
    EXPECT_TRUE(host.filter().func_init(&host.filter()));
    EXPECT_EQ(standin_alloc_calls(), 3);
    host.stop();
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(standin_bad_frees(), 0);
}

TEST_F(WorkBuffers, AFailedRequestLeavesNoBufferHeld) {
    // 1: the mask buffer, 2: the coverage map, 3: the sequence table.
    for (int failing = 1; failing <= 3; ++failing) {
        standin_reset();
        standin_fail_alloc(failing);
        EditorHost host(plugin());
        host.open_source("clip.avi");
        EXPECT_TRUE(host.start()) << "failing request " << failing;
        EXPECT_EQ(held(), 0) << "failing request " << failing;
        // The first failure ends the requests. With failing at 3, two buffers are obtained, the
        // third is refused, and both earlier ones are given back, hence three calls and none held.
        EXPECT_EQ(standin_alloc_calls(), failing);
        // Without its coverage map the frame pass leaves the frame alone.
        const Frame in = patterned_frame(32, 24);
        Frame f = in;
        EXPECT_TRUE(host.process(f, 45));
        EXPECT_TRUE(same_pixels(f, in)) << "failing request " << failing;
        host.stop();
        // Stopping after a failed start must not free again what the failure already released.
        EXPECT_EQ(standin_bad_frees(), 0);
    }
}

TEST_F(WorkBuffers, AStartAfterAFailureObtainsTheMissingBuffers) {
    standin_fail_alloc(2);
    EditorHost host(plugin());
    host.open_source("clip.avi");
    host.start();
    // Request 1 succeeded, yet its buffer was released too, so the next start has to obtain all
    // three.
    EXPECT_EQ(held(), 0);
    EXPECT_TRUE(host.filter().func_init(&host.filter()));
    EXPECT_EQ(held(), 3);
    const Frame in = patterned_frame(32, 24);
    Frame f = in;
    EXPECT_TRUE(host.process(f, 45));
    EXPECT_FALSE(same_pixels(f, in));
}
#endif

}  // namespace
}  // namespace velkaro::testing
